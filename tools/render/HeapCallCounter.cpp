/*  libpellar-heap-counter: counts the heap calls that one thread makes while it has asked for
    counting. Preloaded into pellar-render (LD_PRELOAD), its allocation functions take the place of
    the C library's for the host, the plug-in and the C++ runtime alike (operator new and delete
    end in these), so nothing the plug-in or its framework does on the audio thread escapes it.

    pellar-render finds pellarHeapCounterStart and pellarHeapCounterStop when this library is
    preloaded. With PELLAR_HEAP_COUNTER_TRACE set, each counted call prints a stack to stderr.
*/

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
// Initial-exec TLS: reading it never allocates, which a general-dynamic access might.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool counting = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local long calls = 0;
bool tracing = false;

void say (const char* text) noexcept
{
    [[maybe_unused]] const auto written = write (STDERR_FILENO, text, std::strlen (text));
}

void note (const char* function) noexcept
{
    if (! counting)
        return;

    ++calls;

    if (tracing)
    {
        // The first backtrace loads the unwinder, which allocates: not the audio thread's doing.
        counting = false;
        say ("pellar-heap-counter: ");
        say (function);
        say (" on a counted thread\n");
        void* frames[48];
        backtrace_symbols_fd (frames, backtrace (frames, 48), STDERR_FILENO);
        counting = true;
    }
}
} // namespace

#define PELLAR_EXPORTED extern "C" __attribute__ ((visibility ("default")))

PELLAR_EXPORTED void pellarHeapCounterStart() noexcept
{
    tracing = std::getenv ("PELLAR_HEAP_COUNTER_TRACE") != nullptr;
    calls = 0;
    counting = true;
}

PELLAR_EXPORTED long pellarHeapCounterStop() noexcept
{
    counting = false;
    return calls;
}

PELLAR_EXPORTED void* malloc (std::size_t size)
{
    note ("malloc");
    return __libc_malloc (size);
}

PELLAR_EXPORTED void* calloc (std::size_t count, std::size_t size)
{
    note ("calloc");
    return __libc_calloc (count, size);
}

PELLAR_EXPORTED void* realloc (void* p, std::size_t size)
{
    note ("realloc");
    return __libc_realloc (p, size);
}

PELLAR_EXPORTED void free (void* p)
{
    if (p != nullptr)
        note ("free");

    __libc_free (p);
}

PELLAR_EXPORTED void* memalign (std::size_t alignment, std::size_t size)
{
    note ("memalign");
    return __libc_memalign (alignment, size);
}

PELLAR_EXPORTED void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note ("aligned_alloc");
    return __libc_memalign (alignment, size);
}

PELLAR_EXPORTED int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    note ("posix_memalign");

    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL

    *result = __libc_memalign (alignment, size);
    return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
}
