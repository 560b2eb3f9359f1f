#pragma once

namespace korvo::plugin::testsupport {

// The process's resident size now and at its peak, in kilobytes; -1 where the system does not report them.
long residentKib();
long peakResidentKib();

// Starts a new peak from the present resident size, so that peakResidentKib() shows what follows; false where the
// system cannot do that (a test then skips its memory check).
bool resetPeakResident();
// The same for another process of the user, by its id.
long residentKib(int pid);
long peakResidentKib(int pid);
bool resetPeakResident(int pid);

}  // namespace korvo::plugin::testsupport
