#pragma once

// Marks what the small shared error libraries export. Everything else of the tree is built with hidden symbols, so
// each deliverable keeps its own copy of the core; the error types and the last-error record's lock are the
// exception: one definition per process gives them one type identity, so an error thrown in one plug-in is caught
// by its type in another on every platform.
#define KORVO_PROCESS_API __attribute__((visibility("default")))
