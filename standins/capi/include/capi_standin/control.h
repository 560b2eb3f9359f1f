/* The stand-in's test-control entry point, reached with dlsym by tests and by the capi-standin program; the
 * product never binds it. Returns 0 or an error code; `output` takes the command's result under the size protocol
 * (NULL output: the size only), or a one-line reason on failure. */
#ifndef CAPI_STANDIN_CONTROL_H
#define CAPI_STANDIN_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*capi_standin_control_fn)(const char* command, const void* input, size_t inputLength, void* output,
                                            size_t* outputLength);

#define CAPI_STANDIN_CONTROL_NAME "capi_standin_control"

/* The library looks at its root's `faults` file at most this often (and at once after `reset`): rules written to
 * the file hold for the calls that begin this long after the write or later. */
#define CAPI_STANDIN_FAULTS_LOOK_MS 5

#ifdef __cplusplus
}
#endif

#endif
