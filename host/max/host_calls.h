// The host calls that the object's shared code makes, bound to the
// Max-style host (each host's folder has a file of this name).
//
// post has the same contract in every host (one console message, printf
// formatting) and is called by its own name. The coefficient list goes
// through the binding's tovel_outlet_list, because the hosts' outlets and
// atoms differ.
#pragma once

#include "host/max/max_api.h"
