/* SPDX-License-Identifier: MIT */
/*
 * send_buffer_shim.c - small send buffers for the connections a server
 * accepts, loaded with LD_PRELOAD.
 *
 * accept() and accept4() are passed on; a socket they return gets a send
 * buffer of $VARNOK_SEND_BUFFER bytes, so that on loopback, where the buffer
 * otherwise grows to megabytes at once, a response of more than a few
 * kilobytes is still being produced while a slow client reads it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

typedef int accept4_call(int, struct sockaddr *, socklen_t *, int);

static int limited(int fd) {
    const char *text = getenv("VARNOK_SEND_BUFFER");
    int size;
    if (fd >= 0 && text != NULL && (size = atoi(text)) > 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    return fd;
}

int accept4(int fd, struct sockaddr *address, socklen_t *length, int flags) {
    static accept4_call *real;
    if (real == NULL) {
        *(void **)&real = dlsym(RTLD_NEXT, "accept4");
        if (real == NULL) {
            fputs("send buffer shim: no accept4 to pass calls on to\n", stderr);
            abort();
        }
    }
    return limited(real(fd, address, length, flags));
}

int accept(int fd, struct sockaddr *address, socklen_t *length) {
    return accept4(fd, address, length, 0);
}
