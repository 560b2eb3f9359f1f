#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// One finished run of the openssl command-line tool.
struct OpensslRun {
    int exitCode = -1;          // -1 when it did not exit normally
    std::string output;         // standard output and standard error, joined
    long peakResidentKib = -1;  // the process's peak resident size, -1 when unknown
};

// An OpenSSL configuration that loads Debian's gost engine for every algorithm, so that the openssl tool knows the
// GOST digests (-md_gost12_256, -md_gost12_512, -md_gost94) and keys. Written once per process.
const boost::filesystem::path& gostOpensslConfig();

// Runs the openssl tool with the arguments under gostOpensslConfig(), in the folder when one is given; waits for it
// at most a minute and kills it after that.
OpensslRun runOpenssl(const std::vector<std::string>& args,
                      const boost::filesystem::path& workingFolder = boost::filesystem::path());

// openssl cms -verify of a DER CMS signature against the authority's certificate (any purpose), with the signed data
// from `content` when it is detached (null when attached); the signed data it gives back goes to `out`.
OpensslRun verifyCms(const boost::filesystem::path& signature, const boost::filesystem::path* content,
                     const boost::filesystem::path& authority, const boost::filesystem::path& out);

}  // namespace korvo::plugin::testsupport
