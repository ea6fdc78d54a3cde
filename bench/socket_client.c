/* Client of the socket benchmark: round trips of one query (median, p99) and
 * pipelined bursts; prints one line of figures.
 *   socket_client PORT QUERY COUNT BURST BURSTS */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static long long nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static char buf[1 << 20];
static size_t have;

/* Reads until `lines` answer lines have arrived. */
static int readLines(int s, int lines)
{
    while (lines > 0) {
        char* nl;
        while (lines > 0 && (nl = memchr(buf, '\n', have)) != NULL) {
            size_t used = (size_t)(nl - buf) + 1;
            memmove(buf, buf + used, have - used);
            have -= used;
            --lines;
        }
        if (lines == 0)
            break;
        ssize_t n = recv(s, buf + have, sizeof buf - have, 0);
        if (n <= 0)
            return -1;
        have += (size_t)n;
    }
    return 0;
}

static int cmp(const void* a, const void* b)
{
    long long x = *(const long long*)a, y = *(const long long*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s PORT QUERY COUNT BURST BURSTS\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    char msg[256];
    snprintf(msg, sizeof msg, "%s\n", argv[2]);
    const size_t mlen = strlen(msg);
    const int count = atoi(argv[3]), burst = atoi(argv[4]), bursts = atoi(argv[5]);

    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
        perror("socket_client");
        return 1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    long long* rt = malloc(sizeof(long long) * (size_t)count);
    for (int i = -200; i < count; ++i) { /* 200 to warm up */
        long long t0 = nowNs();
        if (send(s, msg, mlen, 0) != (ssize_t)mlen || readLines(s, 1) != 0)
            return 1;
        if (i >= 0)
            rt[i] = nowNs() - t0;
    }
    qsort(rt, (size_t)count, sizeof rt[0], cmp);

    char* b = malloc(mlen * (size_t)burst);
    for (int i = 0; i < burst; ++i)
        memcpy(b + mlen * (size_t)i, msg, mlen);
    long long t0 = nowNs();
    for (int k = 0; k < bursts; ++k) {
        if (send(s, b, mlen * (size_t)burst, 0) != (ssize_t)(mlen * (size_t)burst) || readLines(s, burst) != 0)
            return 1;
    }
    const double secs = (double)(nowNs() - t0) / 1e9;
    printf("median_us %.1f p99_us %.1f msgs_per_s %.0f\n", (double)rt[count / 2] / 1000.0,
           (double)rt[(size_t)((count - 1) * 0.99)] / 1000.0, (double)burst * bursts / secs);
    close(s);
    return 0;
}
