// Opens the plug-in's LV2 editor in a plain host (with the instance access it needs and an X
// window as its parent) and checks what the editor tells the host through the UI's port write
// function: a parameter that changed inside the plug-in (here by a patch:Set message) is
// written to its control port from the idle callback, so the host's control follows; a value
// the host itself set through a port is not written back.
//
// Usage: lv2_ui_port_writes BUNDLE_DIR URI (needs an X display, e.g. under xvfb-run)
// Prints one line per case and exits non-zero when any case fails.

#include "Lv2PlainHost.h"

#include <lv2/instance-access/instance-access.h>

#include <X11/Xlib.h>

#include <cstdio>

using namespace plainhost;

namespace
{
struct Write
{
    uint32_t port;
    float value;
};

void recordWrite (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
{
    if (protocol == 0 && size == sizeof (float))
        static_cast<std::vector<Write>*> (controller)->push_back ({ port, *static_cast<const float*> (data) });
}

int failures = 0;

void report (bool passed, const std::string& what)
{
    std::printf ("%s: %s\n", passed ? "ok" : "FAILED", what.c_str());
    failures += passed ? 0 : 1;
}

std::string describe (const std::vector<Write>& writes)
{
    std::string text;

    for (const auto& w : writes)
        text += " port " + std::to_string (w.port) + " = " + std::to_string (w.value);

    return writes.empty() ? " none" : text;
}
} // namespace

int main (int argc, char** argv)
{
    // Each line out before a crash inside the plug-in, which is what some cases look for.
    std::setvbuf (stdout, nullptr, _IONBF, 0);

    if (argc != 3)
    {
        std::fprintf (stderr, "usage: lv2_ui_port_writes BUNDLE_DIR URI\n");
        return 2;
    }

    // A bare X server (Xvfb) lacks the window manager's atoms the editor's window asks for: the
    // errors that causes are not this test's business.
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*)
                      { return 0; });
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "lv2_ui_port_writes: no X display\n");
        return 2;
    }

    Plugin plugin (argv[1], argv[2]);

    if (! plugin.error.empty())
    {
        std::fprintf (stderr, "lv2_ui_port_writes: %s\n", plugin.error.c_str());
        return 2;
    }

    auto* uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (plugin.library, "lv2ui_descriptor"));
    const LV2UI_Descriptor* uiDescriptor = uiEntry != nullptr ? uiEntry (0) : nullptr;

    if (uiDescriptor == nullptr)
    {
        std::fprintf (stderr, "lv2_ui_port_writes: the plug-in has no LV2 UI\n");
        return 2;
    }

    Instance instance (plugin, true);

    if (instance.handle == nullptr)
    {
        std::fprintf (stderr, "lv2_ui_port_writes: the plug-in did not instantiate\n");
        return 2;
    }

    instance.render ([] (int) {}, 4);

    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow (display, parent);
    XFlush (display);

    std::vector<Write> writes;
    const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, instance.handle };
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature mapFeature { LV2_URID__map, &instance.urids.feature };
    const LV2_Feature* features[] = { &instanceFeature, &parentFeature, &mapFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    auto* ui = uiDescriptor->instantiate (uiDescriptor, plugin.uri.c_str(), plugin.bundle.c_str(), recordWrite, &writes, &widget, features);

    if (ui == nullptr)
    {
        std::fprintf (stderr, "lv2_ui_port_writes: the UI did not instantiate\n");
        return 2;
    }

    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));
    report (idle != nullptr, "the UI offers the idle interface");

    const auto idleAWhile = [&]
    {
        for (int i = 0; i < 20 && idle != nullptr; ++i)
            idle->idle (ui);
    };

    idleAWhile();
    writes.clear();

    // A change inside the plug-in: Earpad Material to Soft Cloth by a patch:Set message.
    instance.render ([&] (int b)
                     {
        if (b == 0)
            instance.queuePatchSet ("Mtrl", 1.0f); },
                     2);
    idleAWhile();

    const auto earpadPort = plugin.ports["earpad_material"].index;
    report (writes.size() == 1 && writes[0].port == earpadPort && writes[0].value == 1.0f,
            "a change inside the plug-in is written to its port (earpad_material = 1): written" + describe (writes));

    // A change the host made through a port: nothing is written back.
    writes.clear();
    instance.controls["voicing"] = 1.0f;
    instance.render ([] (int) {}, 2);
    idleAWhile();
    report (writes.empty(), "a value the host set through a port is not written back: written" + describe (writes));

    uiDescriptor->cleanup (ui);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return failures == 0 ? 0 : 1;
}
