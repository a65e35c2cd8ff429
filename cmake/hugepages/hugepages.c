/* Preloaded into the compiler when the build starts it (CMakeLists.txt): asks the kernel for
   transparent huge pages on every large anonymous mapping. g++ takes most of its memory from
   mmap in 2 MB chunks for its garbage-collected heap, which glibc's hugetlb tunable does not
   reach; with the kernel's "madvise" setting those chunks otherwise get 4 KB pages, and a unit
   of a gigabyte or two spends a tenth of its time in TLB misses and page faults. The mapping and
   the program's results are unchanged: this only advises the kernel. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

static void *(*next_mmap)(void *, size_t, int, int, int, off_t);

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (!next_mmap) next_mmap = (void *(*)(void *, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    void *mapped = next_mmap(addr, length, prot, flags, fd, offset);
    if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) && length >= ((size_t)2 << 20))
        madvise(mapped, length, MADV_HUGEPAGE);
    return mapped;
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}
