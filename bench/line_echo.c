/* Reference for the socket benchmark: a line echo on loopback, one connection
 * at a time; the complete lines of one read go back in one send. */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Lets the kernel choose a free loopback port, prints it, then serves clients until accept fails.
   A client's error or hang-up ends only that connection. */
int main(void)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || bind(ls, (struct sockaddr*)&a, sizeof a) != 0 || listen(ls, 4) != 0 ||
        getsockname(ls, (struct sockaddr*)&a, &len) != 0) {
        perror("line_echo");
        return 1;
    }
    printf("%d\n", ntohs(a.sin_port));
    /* Into a pipe the port would otherwise stay in the stdio buffer while accept waits. */
    fflush(stdout);
    static char buf[1 << 16];
    for (;;) {
        int c = accept(ls, NULL, NULL);
        if (c < 0)
            return 1;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        size_t have = 0;
        for (;;) {
            ssize_t n = recv(c, buf + have, sizeof buf - have, 0);
            if (n <= 0)
                break;
            have += (size_t)n;
            /* The search runs backwards, so an unfinished last line stays for the next read:
               "ab\ncd" sends 3 bytes and keeps 2. */
            size_t end = have;
            while (end > 0 && buf[end - 1] != '\n')
                --end;
            if (end > 0) {
                if (send(c, buf, end, MSG_NOSIGNAL) != (ssize_t)end)
                    break;
                memmove(buf, buf + end, have - end);
                have -= end;
            }
            /* Without this a full buffer with no newline would make recv ask for 0 bytes, and its
               0 would end the connection. */
            if (have == sizeof buf)
                have = 0;
        }
        close(c);
    }
}
