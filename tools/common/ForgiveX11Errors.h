#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX
    #include <dlfcn.h>
#endif

namespace korvel
{

/** A bare virtual display has no window manager, and the framework's windows ask for some
    of its properties; Xlib's default handler would end the process at the first such error.
    The framework installs a forgiving handler only inside a GUI application, so a test
    runner or a command-line tool that opens windows installs one itself.
*/
inline void forgiveX11Errors()
{
#if JUCE_LINUX
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*)
                             { return 0; });
#endif
}

} // namespace korvel
