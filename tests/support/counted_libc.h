// Counting stand-ins for the C allocator, the C++ allocator and the output entry points of the
// C library (write and the stdio writers), forwarded to the real ones. The including test
// declares noteAllocation(), noteFree(void *) and noteOutput() first and includes this once.
#pragma once

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

// Sanitizer runtimes own the allocator and intercept the stdio writers: there the counting is
// left out and the tests skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_ALLOCATOR_TAKEN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang-style detection sits in a nested condition because a preprocessor without __has_feature
// could not parse the call form, even behind a defined() test on the same line.
#define VELMORA_ALLOCATOR_TAKEN 1
#endif
#endif
#ifndef VELMORA_ALLOCATOR_TAKEN
// Defined as 0 rather than left undefined, so the macro has a value to test either way.
#define VELMORA_ALLOCATOR_TAKEN 0
#endif

#if !VELMORA_ALLOCATOR_TAKEN
// The C allocator, forwarded to glibc's own entry points.
extern "C" {
// These names bypass the replacements below, so forwarding cannot recurse. They also need no dlsym
// lookup, which may itself allocate.
void *__libc_malloc(size_t size);
void __libc_free(void *pointer);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

// Allocations made before main also arrive here, so noteAllocation() has to work that early. It
// runs inside malloc: a hook that allocates re-enters this function.
void *malloc(size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void free(void *pointer) noexcept
{
    // The hook runs while the block is still allocated. Null is passed on to it as well, since
    // free(nullptr) is legal and is not filtered out here.
    noteFree(pointer);
    __libc_free(pointer);
}

void *calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

// One call counts as one allocation, even if the block is resized in place. noteFree() is not told
// about the old block when it moves, so allocation and free counts need not balance.
void *realloc(void *pointer, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
    // A power of two has a single set bit, which the mask clears: 32 & 31 is 0 and passes, 24 & 23
    // is 16 and is refused. Zero fails the first test. A refused request is not counted.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    noteAllocation();
    void *pointer = __libc_memalign(alignment, size);
    // Failure is reported through the return value, and the caller's pointer is left untouched.
    if (!pointer) return ENOMEM;
    *out = pointer;
    return 0;
}
}

// The C++ allocator on top of the counted C one.
void *operator new(size_t size)
{
    // A zero-byte new must still yield a non-null pointer, while malloc(0) may return null, so the
    // request is raised to one byte. Counting happens inside malloc, once per new.
    void *pointer = malloc(size ? size : 1);
    if (!pointer) throw std::bad_alloc();
    return pointer;
}
void *operator new[](size_t size) { return operator new(size); }
// Goes straight to malloc instead of the throwing form, so exhaustion comes back as null.
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void *operator new(size_t size, std::align_val_t alignment)
{
    void *pointer = aligned_alloc((size_t)alignment, size ? size : 1);
    if (!pointer) throw std::bad_alloc();
    return pointer;
}
void *operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
// Every new above gets its block from malloc or aligned_alloc, and free accepts both. The delete
// forms can therefore ignore size and alignment, and each reports one noteFree().
void operator delete(void *pointer) noexcept { free(pointer); }
void operator delete[](void *pointer) noexcept { free(pointer); }
void operator delete(void *pointer, size_t) noexcept { free(pointer); }
void operator delete[](void *pointer, size_t) noexcept { free(pointer); }
void operator delete(void *pointer, const std::nothrow_t &) noexcept { free(pointer); }
void operator delete[](void *pointer, const std::nothrow_t &) noexcept { free(pointer); }
void operator delete(void *pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void *pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete(void *pointer, size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void *pointer, size_t, std::align_val_t) noexcept { free(pointer); }

// The output entry points: counted, then passed on to the C library's own.
namespace {

template <typename Function>
Function realFunction(const char *name)
{
    // RTLD_NEXT continues the symbol search after the object holding this code, so it finds the C
    // library's function and not the replacement of the same name below.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void *, size_t);
using WritevFn = ssize_t (*)(int, const struct iovec *, int);
using FwriteFn = size_t (*)(const void *, size_t, size_t, FILE *);
using FputsFn = int (*)(const char *, FILE *);
using FputcFn = int (*)(int, FILE *);
using VfprintfFn = int (*)(FILE *, const char *, va_list);
using VdprintfFn = int (*)(int, const char *, va_list);
using FflushFn = int (*)(FILE *);

// Looked up before main, so that no lookup happens inside a callback.
struct RealOutput {
    WriteFn write = realFunction<WriteFn>("write");
    WritevFn writev = realFunction<WritevFn>("writev");
    FwriteFn fwrite = realFunction<FwriteFn>("fwrite");
    FwriteFn fwrite_unlocked = realFunction<FwriteFn>("fwrite_unlocked");
    FputsFn fputs = realFunction<FputsFn>("fputs");
    FputsFn fputs_unlocked = realFunction<FputsFn>("fputs_unlocked");
    FputcFn fputc = realFunction<FputcFn>("fputc");
    FputcFn putc = realFunction<FputcFn>("putc");
    // Only the va_list forms are looked up, because a variadic function cannot hand its arguments
    // on to another variadic one.
    VfprintfFn vfprintf = realFunction<VfprintfFn>("vfprintf");
    VdprintfFn vdprintf = realFunction<VdprintfFn>("vdprintf");
    FflushFn fflush = realFunction<FflushFn>("fflush");
};
const RealOutput &real()
{
    // Built on first use, so a static initialiser elsewhere that prints early still finds the
    // table filled.
    static const RealOutput functions;
    return functions;
}
// Forces that first use during static initialisation, even if nothing has been printed by then.
const RealOutput &real_output_at_start = real();

} // namespace

extern "C" {
ssize_t write(int fd, const void *data, size_t size)
{
    // The hook runs before the data is passed on. Output it makes through these functions would
    // call it again.
    noteOutput();
    return real().write(fd, data, size);
}
ssize_t writev(int fd, const struct iovec *parts, int count)
{
    noteOutput();
    return real().writev(fd, parts, count);
}
size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    noteOutput();
    return real().fwrite(data, size, count, stream);
}
size_t fwrite_unlocked(const void *data, size_t size, size_t count, FILE *stream)
{
    noteOutput();
    return real().fwrite_unlocked(data, size, count, stream);
}
int fputs(const char *text, FILE *stream)
{
    noteOutput();
    return real().fputs(text, stream);
}
int fputs_unlocked(const char *text, FILE *stream)
{
    noteOutput();
    return real().fputs_unlocked(text, stream);
}
int puts(const char *text)
{
    noteOutput();
    // Calls the real functions, not the counted ones, so one puts counts as one output although it
    // takes two steps: the text, then the newline puts adds.
    if (real().fputs(text, stdout) == EOF) return EOF;
    return real().fputc('\n', stdout);
}
int fputc(int c, FILE *stream)
{
    noteOutput();
    return real().fputc(c, stream);
}
int putc(int c, FILE *stream)
{
    noteOutput();
    return real().putc(c, stream);
}
int putchar(int c)
{
    noteOutput();
    return real().putc(c, stdout);
}
int vfprintf(FILE *stream, const char *format, va_list arguments)
{
    // The single counting point for formatted stream output: the printf variants below reach it
    // through vfprintf and do not count for themselves, which would double the figure.
    noteOutput();
    return real().vfprintf(stream, format, arguments);
}
int vprintf(const char *format, va_list arguments) { return vfprintf(stdout, format, arguments); }
int fprintf(FILE *stream, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = vfprintf(stream, format, arguments);
    va_end(arguments);
    return result;
}
int printf(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = vfprintf(stdout, format, arguments);
    va_end(arguments);
    return result;
}
int vdprintf(int fd, const char *format, va_list arguments)
{
    noteOutput();
    return real().vdprintf(fd, format, arguments);
}
int dprintf(int fd, const char *format, ...)
{
    // Counted in vdprintf, as the stream variants are in vfprintf.
    va_list arguments;
    va_start(arguments, format);
    const int result = vdprintf(fd, format, arguments);
    va_end(arguments);
    return result;
}
// The checked forms a fortified build calls instead.
int __vfprintf_chk(FILE *stream, int, const char *format, va_list arguments)
{
    // The unnamed flag argument is dropped, and the call is counted like an ordinary vfprintf.
    return vfprintf(stream, format, arguments);
}
int __vprintf_chk(int, const char *format, va_list arguments) { return vfprintf(stdout, format, arguments); }
int __fprintf_chk(FILE *stream, int, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = vfprintf(stream, format, arguments);
    va_end(arguments);
    return result;
}
int __printf_chk(int, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = vfprintf(stdout, format, arguments);
    va_end(arguments);
    return result;
}
int fflush(FILE *stream)
{
    // A flush counts because it can push buffered text out. Each call adds one, whether the buffer
    // is empty or a null stream flushes every open output stream.
    noteOutput();
    return real().fflush(stream);
}
}
#endif
