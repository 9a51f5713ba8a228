/* A preloaded library that records, in call order, what a program does to make its files
 * durable: data writes (path, offset, length), fsync and fdatasync (of files and folders),
 * renames and unlinks. Each rename also keeps a copy of the file that is being renamed, so that
 * a checker can read what the program meant to publish. The record goes to the file named by
 * TORVIK_SYNC_RECORD, one line per call:
 *
 *   C <path>                       an open that may have created the file (O_CREAT)
 *   W <path> <offset> <length>     a write that succeeded (offset -1: at the file position)
 *   S <path>                       fsync or fdatasync that succeeded (a folder's path for one)
 *   R <from> <to> <copy>           a rename that succeeded; copy holds the renamed file's bytes
 *   U <path>                       an unlink that succeeded
 *
 * Paths are as the program passed them when it opened the descriptor. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 4096

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char *paths[MAX_FDS];
static FILE *record;
static unsigned long copies;

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

static FILE *Record(void) {
    if (record == NULL) {
        const char *name = getenv("TORVIK_SYNC_RECORD");
        if (name == NULL)
            return NULL;
        static FILE *(*real_fopen)(const char *, const char *);
        if (!real_fopen)
            real_fopen = (FILE * (*)(const char *, const char *)) next("fopen");
        record = real_fopen(name, "a");
        if (record)
            setvbuf(record, NULL, _IOLBF, 0);
    }
    return record;
}

static void Remember(int fd, const char *path) {
    if (fd < 0 || fd >= MAX_FDS || path == NULL)
        return;
    pthread_mutex_lock(&lock);
    free(paths[fd]);
    paths[fd] = strdup(path);
    pthread_mutex_unlock(&lock);
}

static void Line(const char *format, ...) {
    pthread_mutex_lock(&lock);
    FILE *out = Record();
    if (out) {
        va_list args;
        va_start(args, format);
        vfprintf(out, format, args);
        va_end(args);
    }
    pthread_mutex_unlock(&lock);
}

static void Written(int fd, long long offset, long long length) {
    if (fd < 0 || fd >= MAX_FDS || length <= 0)
        return;
    pthread_mutex_lock(&lock);
    FILE *out = Record();
    if (out && paths[fd])
        fprintf(out, "W %s %lld %lld\n", paths[fd], offset, length);
    pthread_mutex_unlock(&lock);
}

static void Synced(int fd) {
    if (fd < 0 || fd >= MAX_FDS)
        return;
    pthread_mutex_lock(&lock);
    FILE *out = Record();
    if (out && paths[fd])
        fprintf(out, "S %s\n", paths[fd]);
    pthread_mutex_unlock(&lock);
}

int open(const char *path, int flags, ...) {
    static int (*real)(const char *, int, ...);
    if (!real)
        real = (int (*)(const char *, int, ...))next("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    const int fd = real(path, flags, mode);
    Remember(fd, path);
    if (fd >= 0 && (flags & O_CREAT))
        Line("C %s\n", path);
    return fd;
}

int open64(const char *path, int flags, ...) {
    static int (*real)(const char *, int, ...);
    if (!real)
        real = (int (*)(const char *, int, ...))next("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    const int fd = real(path, flags, mode);
    Remember(fd, path);
    if (fd >= 0 && (flags & O_CREAT))
        Line("C %s\n", path);
    return fd;
}

ssize_t write(int fd, const void *data, size_t size) {
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t))next("write");
    const ssize_t n = real(fd, data, size);
    if (n > 0)
        Written(fd, -1, n);
    return n;
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t, off_t))next("pwrite");
    const ssize_t n = real(fd, data, size, offset);
    if (n > 0)
        Written(fd, (long long)offset, n);
    return n;
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset) {
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t, off_t))next("pwrite64");
    const ssize_t n = real(fd, data, size, offset);
    if (n > 0)
        Written(fd, (long long)offset, n);
    return n;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("fsync");
    const int result = real(fd);
    if (result == 0)
        Synced(fd);
    return result;
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("fdatasync");
    const int result = real(fd);
    if (result == 0)
        Synced(fd);
    return result;
}

static void Renamed(const char *from, const char *to) {
    const char *name = getenv("TORVIK_SYNC_RECORD");
    if (name == NULL)
        return;
    /* Keep the published bytes (small state files only; data files are not copied). */
    char copy[4096] = "-";
    struct stat st;
    if (stat(to, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
        static int (*real_open)(const char *, int, ...);
        static ssize_t (*real_write)(int, const void *, size_t);
        if (!real_open)
            real_open = (int (*)(const char *, int, ...))next("open");
        if (!real_write)
            real_write = (ssize_t(*)(int, const void *, size_t))next("write");
        pthread_mutex_lock(&lock);
        const unsigned long number = ++copies;
        pthread_mutex_unlock(&lock);
        snprintf(copy, sizeof copy, "%s.copy-%lu", name, number);
        const int in = real_open(to, O_RDONLY | O_CLOEXEC);
        const int out = real_open(copy, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in >= 0 && out >= 0) {
            char buffer[65536];
            ssize_t n;
            while ((n = read(in, buffer, sizeof buffer)) > 0)
                (void)real_write(out, buffer, (size_t)n);
        }
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
    }
    Line("R %s %s %s\n", from, to, copy);
}

int rename(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    if (!real)
        real = (int (*)(const char *, const char *))next("rename");
    const int result = real(from, to);
    if (result == 0)
        Renamed(from, to);
    return result;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
    static int (*real)(int, const char *, int, const char *, unsigned);
    if (!real)
        real = (int (*)(int, const char *, int, const char *, unsigned))next("renameat2");
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0)
        Renamed(from, to);
    return result;
}

int link(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    if (!real)
        real = (int (*)(const char *, const char *))next("link");
    const int result = real(from, to);
    if (result == 0)
        Renamed(from, to);
    return result;
}

int unlink(const char *path) {
    static int (*real)(const char *);
    if (!real)
        real = (int (*)(const char *))next("unlink");
    const int result = real(path);
    if (result == 0)
        Line("U %s\n", path);
    return result;
}
