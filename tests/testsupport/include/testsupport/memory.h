#pragma once

namespace korvo::plugin::testsupport {

// The resident size now and at its peak, in kilobytes, of this process or of the one with that id; -1 where the
// system does not report them.
long residentKib(long pid = 0);
long peakResidentKib(long pid = 0);

// Starts a new peak from the present resident size, so that peakResidentKib() shows what follows; false where the
// system cannot do that (a test then skips its memory check).
bool resetPeakResident(long pid = 0);

// The minor page faults (a page first touched, or mapped again) this process or the one with that id has taken so
// far, as the kernel counts them for `perf stat -e minor-faults`; -1 where the system does not report them.
long long minorFaults(long pid = 0);

}  // namespace korvo::plugin::testsupport
