#include "tool/plot.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tool/replacement.h"

namespace tool {
namespace {

constexpr double width = 960;
constexpr double height = 790;
constexpr double left = 80;
constexpr double right = 930;
constexpr int points = 1500;

struct Panel {
    double top, bottom;    // pixels
    double db_low, db_high;
    double db_step;
};

struct Axis {
    double f_low, f_high;
    double x(double hz) const
    {
        return left + (right - left) * std::log(hz / f_low) / std::log(f_high / f_low);
    }
};

double y_of(const Panel& p, double db)
{
    return p.bottom - (p.bottom - p.top) * (db - p.db_low) / (p.db_high - p.db_low);
}

std::string num(double v)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", v);
    return s;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hz_label(double hz)
{
    char s[32];
    if (hz >= 1000)
        std::snprintf(s, sizeof s, "%gk", hz / 1000);
    else
        std::snprintf(s, sizeof s, "%g", hz);
    return s;
}

// 1, 2 or 5 times a power of ten, at least as large as the rough step.
double tick_step(double rough)
{
    const double decade = std::pow(10, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * decade >= rough)
            return m * decade;
    return 10 * decade;
}

double db(double gain)
{
    return 20 * std::log10(std::max(gain, 1e-30));
}

std::string curve(const Panel& p, const Axis& a, const Response& r, double (*gain)(const Response&, double))
{
    std::string d;
    for (int k = 0; k <= points; ++k) {
        const double hz = a.f_low * std::pow(a.f_high / a.f_low, static_cast<double>(k) / points);
        // Drawn a little past the panel's edges, where the clip cuts it.
        const double y = std::clamp(y_of(p, db(gain(r, hz))), p.top - 20, p.bottom + 20);
        d += (k ? " " : "") + num(a.x(hz)) + "," + num(y);
    }
    return d;
}

std::string panel_svg(const Panel& p, const Axis& a, const Response& r, const std::string& id)
{
    std::string s;
    const std::string box_attrs = "x=\"" + num(left) + "\" y=\"" + num(p.top) + "\" width=\"" +
                                  num(right - left) + "\" height=\"" + num(p.bottom - p.top) + "\"";
    s += "<clipPath id=\"" + id + "\"><rect " + box_attrs + "/></clipPath>\n";
    s += "<rect " + box_attrs + " fill=\"#ffffff\" stroke=\"none\"/>\n";

    // The pass band's ripple: the gain stays between 0 dB and this.
    const double ripple_db = -db(1 - r.designed_ripple / 100);
    if (ripple_db > 0) {
        const double x0 = r.mode == 0 ? left : a.x(r.designed_cutoff);
        const double x1 = r.mode == 0 ? a.x(r.designed_cutoff) : right;
        const double y0 = y_of(p, ripple_db), y1 = y_of(p, 0);
        s += "<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
             num(std::max(y1 - y0, 1.0)) + "\" fill=\"#f2c14e\" fill-opacity=\"0.45\" clip-path=\"url(#" +
             id + ")\"/>\n";
    }

    // Grid: every 1-2-5 frequency labelled, the other integers of each
    // decade faint; gains every db_step.
    for (double decade = std::pow(10, std::floor(std::log10(a.f_low))); decade <= a.f_high; decade *= 10) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            if (hz < a.f_low * 0.999 || hz > a.f_high * 1.001)
                continue;
            const bool major = m == 1 || m == 2 || m == 5;
            const std::string x = num(a.x(hz));
            s += "<line x1=\"" + x + "\" y1=\"" + num(p.top) + "\" x2=\"" + x + "\" y2=\"" + num(p.bottom) +
                 "\" stroke=\"" + (m == 1 ? "#b8b8b8" : major ? "#d8d8d8" : "#ececec") + "\"/>\n";
            if (major)
                s += "<text x=\"" + x + "\" y=\"" + num(p.bottom + 16) + "\" text-anchor=\"middle\">" +
                     hz_label(hz) + "</text>\n";
        }
    }
    for (auto k = static_cast<long>(std::ceil(p.db_low / p.db_step - 1e-9)); static_cast<double>(k) * p.db_step <= p.db_high + 1e-9; ++k) {
        const double g = static_cast<double>(k) * p.db_step;
        const std::string y = num(y_of(p, g));
        s += "<line x1=\"" + num(left) + "\" y1=\"" + y + "\" x2=\"" + num(right) + "\" y2=\"" + y +
             "\" stroke=\"" + (k == 0 ? "#a0a0a0" : "#d8d8d8") + "\"/>\n";
        char label[16];
        std::snprintf(label, sizeof label, "%g", g);
        s += "<text x=\"" + num(left - 8) + "\" y=\"" + num(y_of(p, g) + 4) + "\" text-anchor=\"end\">" +
             label + "</text>\n";
    }

    const std::string cx = num(a.x(r.designed_cutoff));
    s += "<line x1=\"" + cx + "\" y1=\"" + num(p.top) + "\" x2=\"" + cx + "\" y2=\"" + num(p.bottom) +
         "\" stroke=\"#c0392b\" stroke-dasharray=\"5,4\"/>\n";

    s += "<g clip-path=\"url(#" + id + ")\" fill=\"none\" stroke-linejoin=\"round\">\n";
    s += "<polyline stroke=\"#1f5fa8\" stroke-width=\"2.2\" points=\"" + curve(p, a, r, measured_gain) + "\"/>\n";
    s += "<polyline stroke=\"#e67e22\" stroke-width=\"1.4\" stroke-dasharray=\"7,4\" points=\"" +
         curve(p, a, r, list_gain) + "\"/>\n";
    s += "</g>\n";
    s += "<rect " + box_attrs + " fill=\"none\" stroke=\"#606060\"/>\n";
    return s;
}

std::string description(const Response& r)
{
    char s[256];
    const char* kind = r.ripple > 0 ? "Chebyshev" : "Butterworth";
    std::snprintf(s, sizeof s, "%d-pole %s %s, ripple %.2f %%%s, cutoff %g Hz, at %g Hz", r.poles, kind,
                  r.mode == 0 ? "low-pass" : "high-pass", r.ripple,
                  r.designed_ripple < r.ripple ? " (designed at its ceiling, 29.29 %)" : "", r.cutoff,
                  static_cast<double>(r.sample_rate));
    return s;
}

}  // namespace

std::string response_svg(const Response& r, const std::string& box)
{
    const double nyquist = r.sample_rate / 2.0;
    // From 10 Hz, or from a decade below a cutoff that is lower.
    double f_low = 10;
    while (f_low > r.designed_cutoff / 2 || f_low > nyquist / 10)
        f_low /= 10;
    const Axis a{f_low, nyquist};

    const double ripple_db = -db(1 - r.designed_ripple / 100);
    const Panel full{84, 444, -120, 10, 10};
    // Close enough to see the ripple and where the 32-bit list strays.
    const double span = std::max(3 * ripple_db, 0.5);
    const Panel zoom{500, 700, -span, ripple_db + span / 4, tick_step((1.25 * span) / 6)};

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
         "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
         "font-size=\"12\" fill=\"#303030\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    s += "<text x=\"" + num(left) + "\" y=\"30\" font-size=\"17\" font-weight=\"bold\">" + escaped(box) + "</text>\n";
    s += "<text x=\"" + num(left) + "\" y=\"52\" font-size=\"13\">" + escaped(description(r)) + "</text>\n";

    s += panel_svg(full, a, r, "full");
    s += "<text x=\"" + num(left + 8) + "\" y=\"" + num(full.top - 8) + "\" font-size=\"13\">magnitude</text>\n";
    s += panel_svg(zoom, a, r, "zoom");
    s += "<text x=\"" + num(left + 8) + "\" y=\"" + num(zoom.top - 8) + "\" font-size=\"13\">pass band, close up</text>\n";

    char cutoff[96];
    if (std::fabs(r.designed_cutoff - r.cutoff) > 1e-6 * r.cutoff)
        std::snprintf(cutoff, sizeof cutoff, "cutoff %g Hz, designed at %.1f Hz", r.cutoff, r.designed_cutoff);
    else
        std::snprintf(cutoff, sizeof cutoff, "cutoff %g Hz", r.cutoff);
    const double cx = a.x(r.designed_cutoff);
    const bool label_left = cx > (left + right) / 2;
    s += "<text x=\"" + num(cx + (label_left ? -6 : 6)) + "\" y=\"" + num(full.top + 16) + "\" fill=\"#c0392b\" text-anchor=\"" +
         (label_left ? "end" : "start") + "\">" + cutoff + "</text>\n";

    s += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(zoom.bottom + 38) +
         "\" text-anchor=\"middle\" font-size=\"13\">frequency (Hz)</text>\n";
    for (const Panel* p : {&full, &zoom})
        s += "<text transform=\"translate(28," + num((p->top + p->bottom) / 2) +
             ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">gain (dB)</text>\n";

    // Legend, at the foot of the full panel.
    const double ly = height - 14;
    s += "<line x1=\"" + num(left) + "\" y1=\"" + num(ly - 4) + "\" x2=\"" + num(left + 30) + "\" y2=\"" + num(ly - 4) +
         "\" stroke=\"#1f5fa8\" stroke-width=\"2.2\"/>\n";
    s += "<text x=\"" + num(left + 36) + "\" y=\"" + num(ly) + "\">measured: an impulse through the object</text>\n";
    s += "<line x1=\"" + num(left + 330) + "\" y1=\"" + num(ly - 4) + "\" x2=\"" + num(left + 360) + "\" y2=\"" +
         num(ly - 4) + "\" stroke=\"#e67e22\" stroke-width=\"1.4\" stroke-dasharray=\"7,4\"/>\n";
    s += "<text x=\"" + num(left + 366) + "\" y=\"" + num(ly) + "\">its 32-bit coefficient list</text>\n";
    if (ripple_db > 0) {
        s += "<rect x=\"" + num(left + 580) + "\" y=\"" + num(ly - 10) +
             "\" width=\"30\" height=\"10\" fill=\"#f2c14e\" fill-opacity=\"0.45\"/>\n";
        s += "<text x=\"" + num(left + 616) + "\" y=\"" + num(ly) + "\">ripple band</text>\n";
    }
    s += "</svg>\n";
    return s;
}

namespace {

std::string render_png(const std::string& svg)
{
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        const std::string message = error->message;
        g_error_free(error);
        throw Error("cannot render the plot: " + message);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                          static_cast<int>(height));
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, width, height};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    std::string png;
    if (drawn) {
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    if (!drawn) {
        const std::string message = error->message;
        g_error_free(error);
        throw Error("cannot render the plot: " + message);
    }
    return png;
}

}  // namespace

void write_plot(const Response& r, const std::string& box, const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".svg" && ext != ".png")
        throw Error("cannot write " + path + ": a plot is a .svg or a .png file");
    const std::string svg = response_svg(r, box);
    const std::string bytes = ext == ".svg" ? svg : render_png(svg);
    Replacement file(path);
    file.write(bytes);
    file.commit();
}

}  // namespace tool
