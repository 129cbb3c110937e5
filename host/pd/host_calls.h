// The host calls of the shared code, bound to Pd: post and sprintf are
// Pd's and the C library's own. The coefficient list leaves through the
// binding's tovel_outlet_list.
#pragma once

#include <cstdio>  // the report's sprintf: Pd never asks for assistance texts, but they are built

#include "host/pd/host_types.h"
