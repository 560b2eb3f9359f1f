#pragma once

namespace korvo::plugin::xml_test {

// How many steps xml-security-c's own canonicaliser (XSECC14n20010315, every form of it) has taken in this process
// (about one a node it writes): this test program interposes the step, so that a test sees whether a check reached it.
long libraryCanonicalizerSteps();

}  // namespace korvo::plugin::xml_test
