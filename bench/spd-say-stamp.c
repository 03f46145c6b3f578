/* spd-say-stamp: a stand-in for spd-say that the speech benchmark puts on PATH.
 * On start it appends one line to the file named by $ZELVO_BENCH_STAMPS:
 *   <CLOCK_REALTIME in ns> <its arguments, separated by single blanks>
 * and exits 0. Linked statically, so that little lies between exec and the stamp. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char *path = getenv("ZELVO_BENCH_STAMPS");
    if (!path)
        return 0;
    char line[4096];
    int n = snprintf(line, sizeof line, "%lld", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    for (int i = 1; i < argc && n < (int)sizeof line - 2; i++)
        n += snprintf(line + n, sizeof line - (size_t)n, " %s", argv[i]);
    if (n > (int)sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    /* One write on an O_APPEND descriptor: lines of concurrent runs do not mix. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    ssize_t written = write(fd, line, (size_t)n);
    (void)written;
    close(fd);
    return 0;
}
