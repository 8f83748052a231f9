// Prepares the OpenSSL library once per process, before its first use: no
// configuration file of its own, and the random pool seeded.
#ifndef TAVRIN_BASE_OPENSSL_INIT_H
#define TAVRIN_BASE_OPENSSL_INIT_H

/**
 * Runs the set-up once; later calls return at once. A static object runs it
 * before the program entry; callers of OpenSSL that may run earlier (other
 * static objects) call it themselves.
 */
void InitOpenSSL();

#endif // TAVRIN_BASE_OPENSSL_INIT_H
