// Signature files that take the place of a user's file beside the document: requests that write one path at once, in
// every order, each signing or failing. The user's earlier file is compared by its bytes, permission bits, inode and
// modification time, and the folder by its listing; a signature left is judged by openssl cms -verify.
#include "file_snapshot.h"
#include "signing_fixture.h"

#include "crypto_core/format/signature.h"
#include "crypto_module/functions.h"

#include "shared/base64.h"
#include "shared/file_io.h"
#include "shared/message.h"
#include "shared/platform.h"

#include "testsupport/error_code.h"

#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::wincrypt_test {
namespace {

namespace fs = boost::filesystem;
using testsupport::codeOf;

const std::string documentText = "the document's text, signed as it stands\n";
using outputs_test::expectSame;
using outputs_test::snapshot;
using outputs_test::Snapshot;
using outputs_test::writeUsersFile;
// The user's own signature file beside the document is group-readable.
constexpr mode_t usersMode = 0640;

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Runs a signing on a thread of its own while this one, the GUI thread, serves the prompts it may post (a remembered
// container password is still handed over there); its code, or -1 when it has not ended within the deadline.
int onAnotherThread(const std::function<int()>& signing) {
    auto ended = std::async(std::launch::async, signing);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ended.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "a signing has not ended";
            std::abort();
        }
        QCoreApplication::processEvents();
    }
    return ended.get();
}

enum class Outcome { signs, fails };
enum class When { meanwhile, afterwards };
enum class Stop { beforeWriting, afterWriting };

struct Other {
    Outcome outcome;
    When when;
};

struct Interleaving {
    const char* name;
    Outcome first;
    // Where the others that come meanwhile find the first request.
    Stop stop;
    std::vector<Other> others;
};

class SignatureOutputsTest : public SigningFixture {
protected:
    void SetUp() override {
        SigningFixture::SetUp();
        certificate_ = issue("Signer", "1", "80", " key-usage=80");
    }

    std::string certificateRecord() const {
        return R"({"content":")" + base64::encode(certificate_->raw()) + R"(","contentEncoding":"base64"})";
    }

    // A request of "attached" signatures of the files, each given by path; the files named in `xml` are signed as
    // XML instead ({"type":"xmldsig"} of their own).
    boost::shared_ptr<crypto::format::Signature> request(const std::vector<fs::path>& files,
                                                         const std::set<std::string>& xml = {}) const {
        std::string list;
        std::string params;
        for (const fs::path& file : files) {
            const std::string id = file.filename().string();
            list +=
                std::string(list.empty() ? "" : ",") + R"({"id":")" + id + R"(","path":")" + file.string() + R"("})";
            if (xml.count(id) != 0) {
                params += std::string(params.empty() ? "" : ",") + R"({"id":")" + id + R"(","type":"xmldsig"})";
            }
        }
        std::string data = R"({"files":[)" + list + R"(],"type":"attached","certificate":)" + certificateRecord();
        if (!params.empty()) {
            data += R"(,"filesSignParams":[)" + params + "]";
        }
        return boost::make_shared<crypto::format::Signature>(
            json_dto::from_json<crypto::format::Signature>(data + "}"));
    }

    int sign(const boost::shared_ptr<crypto::format::Signature>& signature, const module::SigningOptions& options) {
        return codeOf([&] {
            module::createSignature(Session::instance(), boost::make_shared<format::Message>(), signature, {}, options);
        });
    }

    // The interleaving in a folder where the user keeps doc.txt.p7s: each request's code, and then doc.txt.p7s as
    // the last request that signed left it or, when none did, the user's file. Whether a request signed.
    bool run(const Interleaving& row, const fs::path& folder) {
        testsupport::writeFile(folder / "doc.txt", documentText);
        writeUsersFile(folder / "doc.txt.p7s", usersMode);
        // A request that signs has doc.txt alone; one that fails has a document of its own first, signed after doc.txt.
        const auto requestOf = [&](std::size_t i, Outcome outcome) {
            if (outcome == Outcome::signs) {
                return request({folder / "doc.txt"});
            }
            const std::string own = "bad-" + std::to_string(i) + ".xml";
            testsupport::writeFile(folder / own, documentText);
            return request({folder / own, folder / "doc.txt"}, {own});
        };
        const auto codeFor = [](Outcome outcome) { return outcome == Outcome::signs ? 0 : 30036; };
        std::vector<boost::shared_ptr<crypto::format::Signature>> requests{requestOf(0, row.first)};
        for (std::size_t i = 0; i < row.others.size(); ++i) {
            requests.push_back(requestOf(i + 1, row.others[i].outcome));
        }
        const auto users = snapshot(folder / "doc.txt.p7s");
        const std::set<std::string> names = listing(folder);
        std::optional<Snapshot> last;

        // The others that come while the first request runs: before it has written anything, or once its signature
        // is written, complete, beside the user's file.
        bool came = false;
        const auto othersCome = [&] {
            came = true;
            for (std::size_t i = 0; i < row.others.size(); ++i) {
                if (row.others[i].when == When::meanwhile) {
                    int begun = 0;
                    module::SigningOptions counting;
                    counting.beforeEachFile = [&begun] { ++begun; };
                    EXPECT_EQ(onAnotherThread([&] { return sign(requests[i + 1], counting); }), 20024) << i + 1;
                    EXPECT_EQ(begun, 0) << "refused before it signs anything";
                }
            }
        };
        module::SigningOptions stopping;
        if (row.stop == Stop::beforeWriting) {
            stopping.beforeEachFile = [&] {
                if (!came) {
                    othersCome();
                }
            };
        } else {
            stopping.afterEachStep = [&] {
                const auto written = [&] {
                    for (const std::string& name : listing(folder)) {
                        if (io::isTemporaryOf(name, "doc.txt.p7s") && testsupport::readFile(folder / name).size() > 0) {
                            return true;
                        }
                    }
                    return false;
                };
                if (!came && written()) {
                    othersCome();
                }
            };
        }
        EXPECT_EQ(sign(requests[0], stopping), codeFor(row.first));
        EXPECT_TRUE(came);
        if (row.first == Outcome::signs) {
            last = snapshot(folder / "doc.txt.p7s");
        }
        for (std::size_t i = 0; i < row.others.size(); ++i) {
            if (row.others[i].when == When::afterwards) {
                EXPECT_EQ(sign(requests[i + 1], {}), codeFor(row.others[i].outcome)) << i + 1;
                if (row.others[i].outcome == Outcome::signs) {
                    last = snapshot(folder / "doc.txt.p7s");
                }
            }
        }

        if (last) {
            expectSame(folder / "doc.txt.p7s", *last, true);
            EXPECT_EQ(last->mode, 0600u);
        } else {
            expectSame(folder / "doc.txt.p7s", *users, true);
        }
        EXPECT_EQ(listing(folder), names);
        return last.has_value();
    }

    boost::shared_ptr<wincrypt::Certificate> certificate_;
};

// Two and three requests that write doc.txt.p7s, where the user keeps a file of their own, each signing or failing, one
// while another runs or after it. A request that fails has a text file of its own first, signed as XML after
// doc.txt.p7s is written, which fails it (30036), as in the page that lost a user's file (when a request still
// displaced the user's file before it succeeded: the first request kept the user's file and wrote its signature, the
// second kept that signature and wrote its own, the first failed and dropped the user's file, the second failed and
// put the first one's signature back). A request whose path another is writing is
// refused (20024) before it signs anything, so whatever the order, doc.txt.p7s ends as the signature of the last
// request that signed, or as the user's own file, the same file with its bits and time; nothing else is left in the
// folder.
TEST_F(SignatureOutputsTest, RequestsThatWriteOnePathLeaveTheLastSignatureOrTheUsersFile) {
    const Interleaving rows[] = {
        {"both fail, the second while the first runs",
         Outcome::fails,
         Stop::afterWriting,
         {{Outcome::fails, When::meanwhile}}},
        {"the first fails, the second signs meanwhile",
         Outcome::fails,
         Stop::afterWriting,
         {{Outcome::signs, When::meanwhile}}},
        {"the first signs, the second fails meanwhile",
         Outcome::signs,
         Stop::afterWriting,
         {{Outcome::fails, When::meanwhile}}},
        {"the second comes before the first wrote",
         Outcome::fails,
         Stop::beforeWriting,
         {{Outcome::signs, When::meanwhile}}},
        {"both fail, one after the other", Outcome::fails, Stop::afterWriting, {{Outcome::fails, When::afterwards}}},
        {"the first fails, the second signs after",
         Outcome::fails,
         Stop::afterWriting,
         {{Outcome::signs, When::afterwards}}},
        {"the first signs, the second fails after",
         Outcome::signs,
         Stop::afterWriting,
         {{Outcome::fails, When::afterwards}}},
        {"three: the first fails, one fails and one signs meanwhile",
         Outcome::fails,
         Stop::afterWriting,
         {{Outcome::fails, When::meanwhile}, {Outcome::signs, When::meanwhile}}},
        {"three: the first signs, one fails meanwhile, one after",
         Outcome::signs,
         Stop::afterWriting,
         {{Outcome::fails, When::meanwhile}, {Outcome::fails, When::afterwards}}},
        {"three: the first fails, one signs meanwhile, one after",
         Outcome::fails,
         Stop::afterWriting,
         {{Outcome::signs, When::meanwhile}, {Outcome::signs, When::afterwards}}},
        {"three, one after the other: fails, signs, fails",
         Outcome::fails,
         Stop::afterWriting,
         {{Outcome::signs, When::afterwards}, {Outcome::fails, When::afterwards}}},
    };
    int index = 0;
    fs::path signedLast;
    for (const Interleaving& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = work("row-" + std::to_string(++index));
        if (run(row, folder)) {
            signedLast = folder / "doc.txt.p7s";
        }
    }
    // What a request that signed left is a signature of the document.
    writeWork("last.p7s", capi_test::toBytes(testsupport::readFile(signedLast)));
    EXPECT_EQ(verified("last.p7s"), documentText);
}

// Which signature paths are one output is one rule, whether one request writes both or two requests write one each: a
// request that writes both is refused (20024) exactly when one that writes either while another writes the other is,
// and before, the two checks answered a second name or a link of one file, and names in another case, each its own
// way. Names in another case are one output where the folder's file system takes them for one name (macOS's usual
// volumes; not Linux's).
TEST_F(SignatureOutputsTest, TwoPathsAreOneOutputAlikeWithinARequestAndAcrossRequests) {
    struct Row {
        const char* name;
        const char* first;
        const char* second;
        std::function<void(const fs::path& folder)> prepare;
        std::function<bool(const platform::NameRule& rule)> oneOutput;
    };
    const auto always = [](const platform::NameRule&) { return true; };
    const auto never = [](const platform::NameRule&) { return false; };
    const Row rows[] = {
        {"one document, through a dot", "doc.txt", "./doc.txt", [](const fs::path&) {}, always},
        {"signature files that are one file (a second name of it)", "a.txt", "b.txt",
         [](const fs::path& folder) {
             writeUsersFile(folder / "a.txt.p7s", usersMode);
             fs::create_hard_link(folder / "a.txt.p7s", folder / "b.txt.p7s");
         },
         always},
        {"a signature file that is a link to the other", "a.txt", "c.txt",
         [](const fs::path& folder) {
             writeUsersFile(folder / "a.txt.p7s", usersMode);
             fs::create_symlink(folder / "a.txt.p7s", folder / "c.txt.p7s");
         },
         always},
        {"names in another case", "x.txt", "X.TXT", [](const fs::path&) {},
         [](const platform::NameRule& rule) { return rule.caseFolded; }},
        {"another name", "a.txt", "e.txt", [](const fs::path&) {}, never},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = work("one-output-" + std::to_string(++index));
        for (const char* document : {row.first, row.second}) {
            testsupport::writeFile(folder / document, documentText);
        }
        row.prepare(folder);
        const io::FileHandle opened = io::openFile(folder, O_RDONLY | O_DIRECTORY);
        const int expected = row.oneOutput(platform::nameRule(opened.fd())) ? 20024 : 0;

        EXPECT_EQ(sign(request({folder / row.first, folder / row.second}), {}), expected) << "one request";
        int meanwhile = -1;
        module::SigningOptions stopping;
        stopping.beforeEachFile = [&] {
            if (meanwhile == -1) {
                meanwhile = onAnotherThread([&] { return sign(request({folder / row.second}), {}); });
            }
        };
        EXPECT_EQ(sign(request({folder / row.first}), stopping), 0);
        EXPECT_EQ(meanwhile, expected) << "while another request writes the first";
    }
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
