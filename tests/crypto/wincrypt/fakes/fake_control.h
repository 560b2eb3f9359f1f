/* The control entries of the fake CryptoAPI libraries that the binding's tests build: tests reach them with dlsym
 * on the file the product opened, so that both see one state. */
#ifndef KORVO_TESTS_WINCRYPT_FAKE_CONTROL_H
#define KORVO_TESTS_WINCRYPT_FAKE_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where a scripted two-call function fails: never, at the size query, or at the read. */
enum { FAKE_FAIL_NEVER = 0, FAKE_FAIL_QUERY = 1, FAKE_FAIL_READ = 2 };

/* Forgets plans, payloads, providers, messages and counts. */
typedef void (*fake_reset_fn)(void);
/* The size query of `function` answers `reported`; a failure sets the last error to `error`. Reads write `reported`
 * bytes of 'a', 'b', ... with a zero last byte, or the payload when one is set. */
typedef void (*fake_plan_fn)(const char* function, uint32_t reported, uint32_t failAt, uint32_t error);
typedef void (*fake_payload_fn)(const char* function, const void* bytes, uint32_t length);
/* The 8-byte words at these offsets of the payload are pointers: each holds an offset into the payload, written as
 * the address of that place in the caller's buffer (as the library writes a structure). */
typedef void (*fake_payload_pointers_fn)(const char* function, const uint32_t* offsets, uint32_t count);
/* How often `function` was called since the last reset. */
typedef uint32_t (*fake_calls_fn)(const char* function);
/* The return address of the last call of GetLastError or FormatMessage: the code that called the library. */
typedef const void* (*fake_caller_fn)(const char* function);
/* Appends a provider to the enumeration: its type and the exact bytes its name is reported with. */
typedef void (*fake_provider_fn)(uint32_t type, const void* name, uint32_t length, int failRead);
/* The text FormatMessage gives for a code (CP1251, as written). */
typedef void (*fake_message_fn)(uint32_t code, const char* text);
/* Texts FormatMessage handed out that LocalFree has not given back yet. */
typedef uint32_t (*fake_outstanding_fn)(void);
/* The chain flags and the parameters' size field of the last CertGetCertificateChain call. A chain's error status is
 * the `reported` value of the function's plan; a plan that fails at the query makes the call fail. */
typedef void (*fake_chain_request_fn)(uint32_t* flags, uint32_t* parametersSize);

#ifdef __cplusplus
}
#endif

#endif
