/* Client of the socket benchmark: round trips of one query (median, p99) and
 * pipelined bursts against one or more servers, interleaved in small blocks so
 * that every server sees the same state of the machine (on a shared or
 * virtual machine the cost of a wake-up changes from one second to the next).
 * Prints one line of figures per server, in the order of the ports.
 *   socket_client QUERY COUNT BURST BURSTS PORT...
 * COUNT round trips and BURSTS bursts of BURST queries per server. */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { MAX_SERVERS = 8, BLOCK = 20 };

static long long nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct server {
    int fd;
    char buf[1 << 16];
    size_t have;
    long long* rt;
    long long burstNs;
};

/* Reads until `lines` answer lines have arrived. */
static int readLines(struct server* s, int lines)
{
    while (lines > 0) {
        char* nl;
        while (lines > 0 && (nl = memchr(s->buf, '\n', s->have)) != NULL) {
            size_t used = (size_t)(nl - s->buf) + 1;
            memmove(s->buf, s->buf + used, s->have - used);
            s->have -= used;
            --lines;
        }
        if (lines == 0)
            break;
        if (s->have == sizeof s->buf)
            s->have = 0; /* an answer line longer than the buffer: not measured */
        ssize_t n = recv(s->fd, s->buf + s->have, sizeof s->buf - s->have, 0);
        if (n <= 0)
            return -1;
        s->have += (size_t)n;
    }
    return 0;
}

static int cmp(const void* a, const void* b)
{
    long long x = *(const long long*)a, y = *(const long long*)b;
    return x < y ? -1 : x > y;
}

static int connectTo(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0)
        return -1;
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

int main(int argc, char** argv)
{
    if (argc < 6 || argc - 5 > MAX_SERVERS) {
        fprintf(stderr, "usage: %s QUERY COUNT BURST BURSTS PORT...\n", argv[0]);
        return 2;
    }
    char msg[256];
    snprintf(msg, sizeof msg, "%s\n", argv[1]);
    const size_t mlen = strlen(msg);
    const int count = atoi(argv[2]), burst = atoi(argv[3]), bursts = atoi(argv[4]);
    const int nservers = argc - 5;
    if (count < 1 || burst < 1 || bursts < 1) {
        fprintf(stderr, "socket_client: COUNT, BURST and BURSTS must be positive\n");
        return 2;
    }

    static struct server servers[MAX_SERVERS];
    for (int k = 0; k < nservers; ++k) {
        servers[k].fd = connectTo(atoi(argv[5 + k]));
        servers[k].rt = malloc(sizeof(long long) * (size_t)count);
        if (servers[k].fd < 0 || servers[k].rt == NULL) {
            perror("socket_client");
            return 1;
        }
    }

    /* Blocks of BLOCK round trips, server after server; 200 first to warm up. */
    for (int base = -200; base < count; base += BLOCK) {
        for (int k = 0; k < nservers; ++k) {
            struct server* s = &servers[k];
            for (int i = base; i < base + BLOCK && i < count; ++i) {
                long long t0 = nowNs();
                if (send(s->fd, msg, mlen, 0) != (ssize_t)mlen || readLines(s, 1) != 0)
                    return 1;
                if (i >= 0)
                    s->rt[i] = nowNs() - t0;
            }
        }
    }

    /* Bursts, BLOCK of them per server in turn: a server's threads may sleep
     * while the others have their turn, as between blocks of round trips. */
    char* b = malloc(mlen * (size_t)burst);
    if (b == NULL)
        return 1;
    for (int i = 0; i < burst; ++i)
        memcpy(b + mlen * (size_t)i, msg, mlen);
    for (int base = 0; base < bursts; base += BLOCK) {
        for (int k = 0; k < nservers; ++k) {
            struct server* s = &servers[k];
            for (int j = base; j < base + BLOCK && j < bursts; ++j) {
                long long t0 = nowNs();
                if (send(s->fd, b, mlen * (size_t)burst, 0) != (ssize_t)(mlen * (size_t)burst) ||
                    readLines(s, burst) != 0)
                    return 1;
                s->burstNs += nowNs() - t0;
            }
        }
    }

    for (int k = 0; k < nservers; ++k) {
        struct server* s = &servers[k];
        qsort(s->rt, (size_t)count, sizeof s->rt[0], cmp);
        printf("median_us %.1f p99_us %.1f msgs_per_s %.0f\n", (double)s->rt[count / 2] / 1000.0,
               (double)s->rt[(size_t)((count - 1) * 0.99)] / 1000.0,
               (double)burst * bursts / ((double)s->burstNs / 1e9));
        close(s->fd);
    }
    return 0;
}
