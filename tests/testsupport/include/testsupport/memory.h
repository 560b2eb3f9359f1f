#pragma once

namespace korvo::plugin::testsupport {

// The resident size now and at its peak, in kilobytes, of this process or of the one with that id; -1 where the
// system does not report them.
long residentKib(long pid = 0);
long peakResidentKib(long pid = 0);

// Starts a new peak from the present resident size, so that peakResidentKib() shows what follows; false where the
// system cannot do that (a test then skips its memory check).
bool resetPeakResident(long pid = 0);

}  // namespace korvo::plugin::testsupport
