// The signature files a request writes beside its documents after a kill: a writing process killed after each step
// of a request of three documents, then the start's recovery; journals read at start as the outside input they are;
// and folders moved while a request writes in them. Every file is compared by its bytes, permission bits, inode and
// modification time, and each folder by its listing.
#include "outputs/output_journal.h"
#include "crypto_module/output_recovery.h"
#include "file_snapshot.h"
#include "outputs/journal_records.h"
#include "outputs/output_writer.h"

#include "shared/file_info.h"
#include "shared/file_io.h"
#include "shared/path_registry.h"
#include "shared/platform.h"

#include "testsupport/child_process.h"
#include "testsupport/deep_json.h"
#include "testsupport/error_code.h"
#include "testsupport/files.h"
#include "testsupport/log_capture.h"
#include "testsupport/memory.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::module::outputs {
namespace {

namespace fs = boost::filesystem;

using outputs_test::expectSame;
using outputs_test::snapshot;
using outputs_test::Snapshot;
using outputs_test::usersFile;
using outputs_test::writeUsersFile;

using FolderState = std::map<std::string, Snapshot>;

FolderState stateOf(const fs::path& folder) {
    FolderState state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        state[entry.path().filename().string()] = *snapshot(entry.path());
    }
    return state;
}

std::set<std::string> namesOf(const FolderState& state) {
    std::set<std::string> names;
    for (const auto& [name, file] : state) {
        names.insert(name);
    }
    return names;
}

// Each document in the folder with a signature file of the user's beside it.
void writeDocuments(const fs::path& folder, const std::vector<std::string>& documents) {
    for (const std::string& document : documents) {
        testsupport::writeFile(folder / document, "the document");
        writeUsersFile(folder / (document + ".p7s"), 0640);
    }
}

// Runs the test alone in a process of its own, which has no other thread, so that it may fork; true in that process.
bool alone(const fs::path& output) {
    if (std::getenv("KORVO_OUTPUTS_ALONE") != nullptr) {
        return true;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    testsupport::ChildProcess child;
    EXPECT_EQ(child.start(PathRegistry::executableFile(),
                          {"--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name()},
                          {{"KORVO_OUTPUTS_ALONE", "1"}}, testsupport::ChildOptions(output)),
              0);
    const auto ended = child.wait(std::chrono::minutes(5));
    const std::string text = testsupport::readFile(output);
    EXPECT_TRUE(ended && ended->exitCode == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    return false;
}

// Whether the child was killed (SIGKILL); false when it ended by itself, with exit code 0 expected.
bool killed(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the writing process did not end";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Writes the documents' signatures as a request does (from the last document to the first), killing itself after the
// step given; exits 0 when it got to the end.
[[noreturn]] void writeUntilKilled(const fs::path& folder, const std::vector<std::string>& documents,
                                   const fs::path& journalFolder, int killAfter) {
    int taken = 0;
    try {
        OutputJournal journal(journalFolder);
        std::vector<fs::path> targets;
        for (const std::string& name : documents) {
            targets.push_back(folder / (name + ".p7s"));
        }
        OutputWriter writer(
            targets,
            [&taken, killAfter] {
                if (++taken == killAfter) {
                    ::raise(SIGKILL);
                }
            },
            &journal);
        for (auto name = documents.rbegin(); name != documents.rend(); ++name) {
            std::istringstream signature("the signature of " + *name);
            writer.write(FileInfo("", (folder / *name).string()), signature, ".txt.p7s");
        }
        writer.commit();
    } catch (...) {
        ::_exit(3);
    }
    ::_exit(0);
}

// A host killed after any step of a request of three documents (a and c with a signature file of the user's beside
// them, b without) and started again: every file is as it was before the request, the same file with its bytes, bits
// and time, and nothing else is in the folder; or, killed once the request had committed, every signature is in its
// place and nothing else is left. The start says what it removed and what it put in place, and the killed host's
// journal is gone. Each kill is a forked process that writes as the request would and kills itself after the n-th
// step, for every n until one runs to the end.
TEST(OutputRecovery, AHostKilledAfterAnyStepOfARequestIsUndoneAtTheNextStart) {
    const testsupport::TempDir root;
    if (!alone(root.path() / "alone.txt")) {
        return;
    }
    const fs::path journalFolder = root.path() / "journal";
    const std::vector<std::string> documents = {"a.txt", "b.txt", "c.txt"};
    // Each document's steps: the temporary file named, made, complete, written; then the commit, and each signature
    // put in its place.
    const std::size_t steps = 3 * 4 + 1 + 3;
    // Per kill: whether the start brought back the state before the request (false: the request's result).
    std::vector<bool> undone;
    bool removedLogged = false;
    bool placedLogged = false;
    for (int step = 1; step < 64; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        const fs::path folder = root.path() / ("kill-" + std::to_string(step));
        for (const std::string& name : documents) {
            testsupport::writeFile(folder / name, "the document");
        }
        writeUsersFile(folder / "a.txt.p7s", 0640);
        writeUsersFile(folder / "c.txt.p7s", 0604);
        const FolderState before = stateOf(folder);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            writeUntilKilled(folder, documents, journalFolder, step);
        }
        if (!killed(child)) {
            break;
        }
        testsupport::LogCapture log;
        recoverOutputs(journalFolder);
        EXPECT_TRUE(fs::is_empty(journalFolder)) << "the killed host's journal is done with";
        removedLogged = removedLogged || !log.texts("crypto: removed " + folder.string()).empty();
        placedLogged = placedLogged || !log.texts("crypto: put " + folder.string()).empty();

        const FolderState after = stateOf(folder);
        std::set<std::string> signedNames = namesOf(before);
        for (const std::string& name : documents) {
            signedNames.insert(name + ".p7s");
        }
        undone.push_back(after.at("a.txt.p7s").bytes == usersFile);
        if (undone.back()) {
            EXPECT_EQ(namesOf(after), namesOf(before));
            for (const auto& [name, file] : before) {
                expectSame(folder / name, file, true);
            }
        } else {
            EXPECT_EQ(namesOf(after), signedNames);
            for (const std::string& name : documents) {
                EXPECT_EQ(after.at(name + ".p7s").bytes, "the signature of " + name);
                EXPECT_EQ(after.at(name + ".p7s").mode, 0600u);
            }
        }
    }
    // Only the kills after the commit leave the request's result.
    ASSERT_EQ(undone.size(), steps);
    for (std::size_t i = 0; i < undone.size(); ++i) {
        EXPECT_EQ(undone[i], i < 3 * 4) << "killed after step " << i + 1;
    }
    EXPECT_TRUE(removedLogged) << "the start says which temporary files it removed";
    EXPECT_TRUE(placedLogged) << "the start says which signatures it put in place";
}

// The documents of two chains of requests that overlap: each request writes the signatures of its chain's documents.
const std::vector<std::string> chains[2] = {{"a.txt", "b.txt"}, {"c.txt", "d.txt"}};
constexpr std::size_t overlapSlack = 8 << 10;

std::string signatureOf(int request, const std::string& document) {
    return "signature " + std::to_string(request) + " of " + document;
}

// The bytes of the records in the journals of the folder: of requests that have ended (or lines that are no record),
// and of requests still running.
std::pair<std::uint64_t, std::uint64_t> journalBytes(const fs::path& journalFolder) {
    std::map<std::uint64_t, std::uint64_t> byRequest;
    std::set<std::uint64_t> ended;
    std::uint64_t none = 0;
    for (const auto& entry : fs::directory_iterator(journalFolder)) {
        if (entry.path().extension() != ".journal") {
            continue;
        }
        const std::string text = testsupport::readFile(entry.path());
        for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const auto step = stepOfLine(text.substr(start, end - start));
            if (step && step->kind == OutputStep::Kind::journal) {
                continue;
            }
            (step ? byRequest[step->request] : none) += end - start + 1;
            if (step && step->kind == OutputStep::Kind::end) {
                ended.insert(step->request);
            }
        }
    }
    std::pair<std::uint64_t, std::uint64_t> bytes{none, 0};
    for (const auto& [request, size] : byRequest) {
        (ended.count(request) != 0 ? bytes.first : bytes.second) += size;
    }
    return bytes;
}

// Runs `requests` requests in the two chains, each after the one before it in its chain and overlapping the other
// chain's, so that one always runs (0 writes, then 1, then 0 commits and 2 writes, 1 commits and 3 writes, ...). Notes
// in `notes` each commit ("commit <request>"), after each end the journal's bytes of ended and of running requests
// ("bytes <ended> <running>"), and each step of a rewrite of the journal ("rewrite"); killed after the `killAt`-th
// such step, or at the end, with the last request of each chain running.
[[noreturn]] void overlapUntilKilled(const fs::path& folder, const fs::path& journalFolder, int requests, int killAt,
                                     const fs::path& notesFile) {
    std::ofstream notes(notesFile.string());
    int rewriteSteps = 0;
    try {
        OutputJournal::Options options;
        options.slack = overlapSlack;
        options.afterEachStep = [&] {
            notes << "rewrite" << std::endl;
            if (++rewriteSteps == killAt) {
                ::raise(SIGKILL);
            }
        };
        OutputJournal journal(journalFolder, options);
        std::optional<OutputWriter> running[2];
        for (int request = 0; request < requests; ++request) {
            const int chain = request % 2;
            if (running[chain]) {
                notes << "commit " << request - 2 << std::endl;
                running[chain]->commit();
                running[chain].reset();
                const auto [ended, live] = journalBytes(journalFolder);
                notes << "bytes " << ended << " " << live << std::endl;
            }
            std::vector<fs::path> targets;
            for (const std::string& document : chains[chain]) {
                targets.push_back(folder / (document + ".p7s"));
            }
            running[chain].emplace(targets, std::function<void()>{}, &journal);
            for (const std::string& document : chains[chain]) {
                std::istringstream signature(signatureOf(request, document));
                running[chain]->write(FileInfo("", (folder / document).string()), signature, ".txt.p7s");
            }
        }
        ::raise(SIGKILL);
    } catch (...) {
    }
    ::_exit(3);
}

// Two pages that each send request after request, always one running: the journal holds the records of the requests
// still running, and of ended ones at most as many bytes again or the slack, however long they go on (before, it was
// emptied only once none ran, and a start read its first 64 MiB alone). Killed at the end, or at each step of its
// first rewrite (the new file made and locked; complete and flushed; renamed over the journal), the host's next
// start finds every temporary file of a running request and removes it: each signature file holds the last signature
// its chain committed, or the user's own file, and nothing else is left of the requests or of the rewrite.
TEST(OutputRecovery, OverlappingRequestsKeepTheJournalSmallAndAKillAnywhereHidesNoFile) {
    const testsupport::TempDir root;
    if (!alone(root.path() / "alone.txt")) {
        return;
    }
    const int requests = 40;
    for (const int killAt : {0, 1, 2, 3}) {
        SCOPED_TRACE(killAt == 0 ? "killed at the end" : "killed after rewrite step " + std::to_string(killAt));
        const fs::path folder = root.path() / ("documents-" + std::to_string(killAt));
        const fs::path journalFolder = root.path() / ("journal-" + std::to_string(killAt));
        const fs::path notesFile = root.path() / ("notes-" + std::to_string(killAt));
        for (const auto& chain : chains) {
            writeDocuments(folder, chain);
        }
        const FolderState before = stateOf(folder);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            overlapUntilKilled(folder, journalFolder, requests, killAt, notesFile);
        }
        ASSERT_TRUE(killed(child));
        int committed[2] = {-1, -1};
        int ends = 0;
        int rewriteSteps = 0;
        std::string last;
        std::istringstream notes(testsupport::readFile(notesFile));
        for (std::string note; std::getline(notes, note); last = note) {
            std::istringstream fields(note);
            std::string kind;
            fields >> kind;
            if (kind == "commit") {
                int request = 0;
                fields >> request;
                committed[request % 2] = request;
            } else if (kind == "bytes") {
                std::uint64_t ended = 0;
                std::uint64_t running = 0;
                fields >> ended >> running;
                ++ends;
                EXPECT_LE(ended, std::max<std::uint64_t>(overlapSlack, running)) << "after end " << ends;
            } else {
                ++rewriteSteps;
            }
        }
        if (killAt == 0) {
            EXPECT_EQ(ends, requests - 2);
            EXPECT_GE(rewriteSteps, 6) << "the run rewrote its journal at least twice";
        } else {
            EXPECT_EQ(last, "rewrite") << "killed during a rewrite";
        }

        testsupport::LogCapture log;
        recoverOutputs(journalFolder);
        EXPECT_TRUE(fs::is_empty(journalFolder)) << "the killed host's journal is done with";
        EXPECT_FALSE(log.texts("crypto: removed " + folder.string()).empty());
        const FolderState after = stateOf(folder);
        EXPECT_EQ(namesOf(after), namesOf(before));
        for (const int chain : {0, 1}) {
            for (const std::string& document : chains[chain]) {
                const std::string name = document + ".p7s";
                if (committed[chain] < 0) {
                    expectSame(folder / name, before.at(name), true);
                } else {
                    EXPECT_EQ(after.at(name).bytes, signatureOf(committed[chain], document)) << name;
                }
            }
        }
    }
}

// A journal rewritten while its host runs stays that host's at every moment: a start of another host on the same home
// leaves it, and the files of its running request, alone; and the request goes on to its end. A second name another
// program gave the journal before the rewrite keeps nothing a start could act on.
TEST(OutputRecovery, ARewrittenJournalIsStillItsRunningHostsOwn) {
    const testsupport::TempDir root;
    const fs::path folder = root.path() / "documents";
    const fs::path journalFolder = root.path() / "journal";
    writeDocuments(folder, {"a.txt", "b.txt", "c.txt"});
    const FolderState before = stateOf(folder);
    int rewriteSteps = 0;
    OutputJournal::Options options;
    options.slack = 0;
    options.afterEachStep = [&rewriteSteps] { ++rewriteSteps; };
    OutputJournal journal(journalFolder, options);
    const auto writerOf = [&](const std::vector<std::string>& documents) {
        std::vector<fs::path> targets;
        for (const std::string& document : documents) {
            targets.push_back(folder / (document + ".p7s"));
        }
        auto writer = std::make_unique<OutputWriter>(targets, std::function<void()>{}, &journal);
        for (const std::string& document : documents) {
            std::istringstream signature("the signature of " + document);
            writer->write(FileInfo("", (folder / document).string()), signature, ".txt.p7s");
        }
        return writer;
    };
    auto first = writerOf({"a.txt", "b.txt"});
    const auto second = writerOf({"c.txt"});
    const auto journals = namesOf(stateOf(journalFolder));
    ASSERT_EQ(journals.size(), 1u);
    const fs::path secondName = journalFolder / "second-name.journal";
    fs::create_hard_link(journalFolder / *journals.begin(), secondName);
    first->commit();
    first.reset();
    ASSERT_EQ(rewriteSteps, 3) << "the first request's end rewrote the journal";
    EXPECT_EQ(fs::file_size(secondName), 0u) << "the file the rewrite replaced keeps no records";

    recoverOutputs(journalFolder);
    EXPECT_EQ(namesOf(stateOf(journalFolder)), std::set<std::string>({*journals.begin(), "second-name.journal"}));
    expectSame(folder / "c.txt.p7s", before.at("c.txt.p7s"), true);
    EXPECT_EQ(namesOf(stateOf(folder)).size(), before.size() + 1) << "c.txt.p7s's temporary file is still there";
    second->commit();
    EXPECT_EQ(testsupport::readFile(folder / "c.txt.p7s"), "the signature of c.txt");
    EXPECT_EQ(namesOf(stateOf(folder)), namesOf(before));
}

// A journal write that fails part-way (a full disk) fails its request's step, and leaves no part of its line for the
// next record to join: another request's records that follow stay readable, and a kill then hides none of its files.
// Each write is cut to 200 bytes (a record takes two) and the n-th one fails, for every n through the first request's
// steps and into the second's.
TEST(OutputRecovery, AJournalWriteThatFailsPartWayLeavesTheNextRecordsReadable) {
    const testsupport::TempDir root;
    if (!alone(root.path() / "alone.txt")) {
        return;
    }
    for (std::size_t failing = 1; failing <= 16; ++failing) {
        SCOPED_TRACE("write " + std::to_string(failing) + " fails");
        const fs::path folder = root.path() / ("documents-" + std::to_string(failing));
        const fs::path journalFolder = root.path() / ("journal-" + std::to_string(failing));
        writeDocuments(folder, {"a.txt", "b.txt"});
        const FolderState before = stateOf(folder);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            io::WriteFault fault;
            fault.failingWrite = failing;
            fault.largest = 200;
            io::setWriteFault(fault);
            try {
                OutputJournal journal(journalFolder);
                // The first request's failure is undone only after the second has written, as on two threads.
                std::optional<OutputWriter> first;
                std::optional<OutputWriter> second;
                first.emplace(std::vector<fs::path>{folder / "a.txt.p7s"}, std::function<void()>{}, &journal);
                second.emplace(std::vector<fs::path>{folder / "b.txt.p7s"}, std::function<void()>{}, &journal);
                bool firstFailed = false;
                try {
                    std::istringstream signature("a signature");
                    first->write(FileInfo("", (folder / "a.txt").string()), signature, ".txt.p7s");
                } catch (...) {
                    firstFailed = true;
                }
                try {
                    std::istringstream signature("a signature");
                    second->write(FileInfo("", (folder / "b.txt").string()), signature, ".txt.p7s");
                } catch (...) {
                    second.reset();
                }
                if (firstFailed) {
                    first.reset();
                }
                ::raise(SIGKILL);
            } catch (...) {
            }
            ::_exit(3);
        }
        ASSERT_TRUE(killed(child));
        recoverOutputs(journalFolder);
        const FolderState after = stateOf(folder);
        EXPECT_EQ(namesOf(after), namesOf(before));
        for (const auto& [name, file] : before) {
            expectSame(folder / name, file, true);
        }
    }
}

// The start reads a journal a block at a time: its records read alike however the blocks cut them, and a line longer
// than any record (a damaged journal with no line ends) is read past, never held.
TEST(OutputRecovery, AJournalIsReadInBlocksAndALineLongerThanAnyRecordIsNotHeld) {
    OutputStep header;
    header.kind = OutputStep::Kind::journal;
    header.file = {7, 99, 0, 0};
    std::string text = journalLine(header);
    for (std::uint64_t request = 1; request <= 3; ++request) {
        OutputStep step;
        step.request = request;
        step.kind = OutputStep::Kind::named;
        step.folder = "/home/user/\u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b";
        step.name = "doc-" + std::to_string(request) + ".p7s";
        step.other = "." + step.name + ".0a0b-0c0d-0e0f.tmp";
        text += journalLine(step) + "not a record\n";
        step.kind = request == 2 ? OutputStep::Kind::end : OutputStep::Kind::commit;
        text += journalLine(step);
    }
    text += "{\"request\":";
    JournalReader whole;
    whole.read(text.data(), text.size());
    ASSERT_EQ(whole.requests().size(), 3u);
    ASSERT_EQ(whole.skipped(), 3u);
    ASSERT_TRUE(whole.identity().has_value());
    for (const std::size_t block : {1u, 2u, 7u, 64u, 4096u}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        JournalReader reader;
        for (std::size_t at = 0; at < text.size(); at += block) {
            reader.read(text.data() + at, std::min(block, text.size() - at));
        }
        EXPECT_EQ(reader.skipped(), whole.skipped());
        ASSERT_TRUE(reader.identity().has_value());
        EXPECT_EQ(reader.identity()->inode, 99u);
        ASSERT_EQ(reader.requests().size(), whole.requests().size());
        for (std::size_t i = 0; i < whole.requests().size(); ++i) {
            EXPECT_EQ(reader.requests()[i].first, whole.requests()[i].first);
            EXPECT_EQ(reader.requests()[i].second.committed(), whole.requests()[i].second.committed());
            EXPECT_EQ(reader.requests()[i].second.ended(), whole.requests()[i].second.ended());
        }
    }

    if (!testsupport::resetPeakResident()) {
        GTEST_SKIP() << "the system does not report a peak resident size";
    }
    const long start = testsupport::peakResidentKib();
    JournalReader reader;
    const std::string block(io::copyBlockSize, 'x');
    for (int i = 0; i < (256 << 20) / static_cast<int>(io::copyBlockSize); ++i) {
        reader.read(block.data(), block.size());
    }
    const std::string record = "\n" + text.substr(text.find('\n') + 1, text.find("not a record") - text.find('\n') - 1);
    reader.read(record.data(), record.size());
    EXPECT_EQ(reader.skipped(), 1u);
    EXPECT_EQ(reader.requests().size(), 1u);
    EXPECT_FALSE(reader.identity().has_value()) << "a first line that is no record names no journal";
    EXPECT_LT(testsupport::peakResidentKib() - start, 32 << 10) << "KiB held while reading 256 MiB of one line";
}

// A journal is read as any JSON file the host reads: one byte-order mark at its start is skipped, however the blocks
// cut it; a second one, or one in front of a later line, makes that line no record.
TEST(OutputRecovery, AJournalStartsAsAnyJsonFileWithOneByteOrderMarkSkipped) {
    OutputStep step;
    step.request = 7;
    step.kind = OutputStep::Kind::named;
    step.folder = "/home/user";
    step.name = "doc.p7s";
    step.other = ".doc.p7s.0a0b-0c0d-0e0f.tmp";
    const std::string line = journalLine(step);
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        std::size_t requests;
        std::size_t skipped;
    };
    const Case cases[] = {
        {bom + line, 1, 0},
        {bom + bom + line, 0, 1},
        {line + bom + line, 1, 1},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : {1u, 2u, 64u}) {
            SCOPED_TRACE(std::to_string(c.text.size()) + " bytes in blocks of " + std::to_string(block));
            JournalReader reader;
            for (std::size_t at = 0; at < c.text.size(); at += block) {
                reader.read(c.text.data() + at, std::min(block, c.text.size() - at));
            }
            EXPECT_EQ(reader.requests().size(), c.requests);
            EXPECT_EQ(reader.skipped(), c.skipped);
        }
    }
}

// A journal record as the host writes it.
struct Record {
    Record(std::string step, std::string name = {}, std::string other = {},
           std::optional<platform::FileIdentity> file = std::nullopt)
        : step(std::move(step)), name(std::move(name)), other(std::move(other)), file(file) {}

    std::string step;
    std::string name;
    std::string other;
    std::optional<platform::FileIdentity> file;
    std::uint64_t request = 1;
};

// What the killed host left in `folder`, beside the user's doc.p7s and their thesis.docx, neither touched: the
// request's complete signature for doc.p7s under its temporary name, and half a temporary file of its next output,
// other.p7s; and the journal's records of it, after a first line that names the journal's own file.
struct Killed {
    fs::path folder;
    fs::path journal;
    Snapshot users;
    Snapshot thesis;
    std::string signatureTemporary = ".doc.p7s.0a0b-0c0d-0e0f.tmp";
    std::string otherTemporary = ".other.p7s.1111-2222-3333.tmp";
    std::vector<Record> records;
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;

    explicit Killed(const fs::path& root)
        : folder(root / "documents"), journal(root / "journal" / "outputs-1-a.journal") {
        fs::create_directories(folder);
        fs::create_directories(journal.parent_path());
        writeUsersFile(folder / "doc.p7s", 0640);
        users = *snapshot(folder / "doc.p7s");
        writeUsersFile(folder / "thesis.docx", 0644);
        thesis = *snapshot(folder / "thesis.docx");
        testsupport::writeFile(folder / signatureTemporary, "the request's signature");
        ::chmod((folder / signatureTemporary).c_str(), 0600);
        const auto signature = platform::fileIdentity((folder / signatureTemporary).string());
        testsupport::writeFile(folder / otherTemporary, "half a signa");
        const auto other = platform::fileIdentity((folder / otherTemporary).string());
        struct stat info {};
        ::stat(folder.c_str(), &info);
        folderDevice = info.st_dev;
        folderInode = info.st_ino;
        records = {
            {"named", "doc.p7s", signatureTemporary},
            {"temporary", "doc.p7s", signatureTemporary, signature},
            {"complete", "doc.p7s", signatureTemporary, signature},
            {"named", "other.p7s", otherTemporary},
            {"temporary", "other.p7s", otherTemporary, other},
        };
    }

    std::string line(const Record& record) const {
        std::ostringstream out;
        out << R"({"request":)" << record.request << R"(,"step":")" << record.step << '"';
        if (record.step != "commit" && record.step != "end") {
            const platform::FileIdentity file = record.file.value_or(platform::FileIdentity());
            out << R"(,"folder":")" << folder.string() << R"(","folderDevice":)" << folderDevice << R"(,"folderInode":)"
                << folderInode << R"(,"name":")" << record.name << R"(","other":")" << record.other << R"(","device":)"
                << file.device << R"(,"inode":)" << file.inode << R"(,"size":)" << file.size << R"(,"modified":)"
                << file.modified;
        }
        out << "}";
        return out.str();
    }

    // The journal's first line naming its own file, then `head`, the records and `tail`. The file is written in
    // place, so that it stays the file its first line names.
    void writeJournal(const std::string& tail = "", const std::string& head = "") const {
        if (!fs::exists(journal)) {
            testsupport::writeFile(journal, "");
        }
        const auto identity = platform::fileIdentity(journal.string());
        std::string text = R"({"request":0,"step":"journal","device":)" + std::to_string(identity->device) +
                           R"(,"inode":)" + std::to_string(identity->inode) + "}\n" + head;
        for (const Record& record : records) {
            text += line(record) + "\n";
        }
        std::ofstream out(journal.string(), std::ios::binary | std::ios::trunc);
        out << text << tail;
    }
};

// Nothing but the user's files is in the folder, each as it was.
void expectOnlyUsers(const Killed& k) {
    expectSame(k.folder / "doc.p7s", k.users, true);
    expectSame(k.folder / "thesis.docx", k.thesis, true);
    EXPECT_EQ(namesOf(stateOf(k.folder)), std::set<std::string>({"doc.p7s", "thesis.docx"}));
}

// The user's files as they were, the request's temporary files still there.
void expectLeftAsItIs(const Killed& k) {
    expectSame(k.folder / "doc.p7s", k.users, true);
    expectSame(k.folder / "thesis.docx", k.thesis, true);
    EXPECT_TRUE(fs::exists(k.folder / k.signatureTemporary));
    EXPECT_TRUE(fs::exists(k.folder / k.otherTemporary));
}

// What the start does with a journal of a host that ended without finishing a request, read as input from outside: a
// torn last record, an unreadable one, a temporary file that is a link now, a folder that is another one or was
// renamed, names that lead out of the folder or are not the request's own, records that name a user's file by its
// identity, a committed request, an ended one, a temporary file named but never recorded as made. Only the request's
// own temporary files, known by the identity recorded, are ever removed, a committed request's complete signature is
// the one file that takes an output's place, and nothing is followed through a link.
TEST(OutputRecovery, JournalsAreReadAsOutsideInput) {
    const auto victimUntouched = [](const fs::path& victim, const Snapshot& before) {
        expectSame(victim, before, true);
    };
    struct Row {
        const char* name;
        std::function<void(Killed&, const fs::path& victim)> change;
        std::function<void(const Killed&, const fs::path& victim, const Snapshot& victimBefore)> expect;
    };
    const auto undone = [](const Killed& k, const fs::path&, const Snapshot&) { expectOnlyUsers(k); };
    const auto leftAsItIs = [](const Killed& k, const fs::path&, const Snapshot&) { expectLeftAsItIs(k); };
    // The records a planted journal holds of the user's thesis.docx, by its identity, as a request's output or as its
    // temporary file.
    const auto plantThesis = [](Killed& k, bool committed) {
        const auto thesis = platform::fileIdentity((k.folder / "thesis.docx").string());
        const std::string temporary = ".thesis.docx.0a0b-0c0d-0e0f.tmp";
        k.records = {
            {"named", "thesis.docx", temporary},
            {"temporary", "thesis.docx", temporary, thesis},
            {"complete", "thesis.docx", temporary, thesis},
            {"named", "doc.p7s", "thesis.docx"},
            {"temporary", "doc.p7s", "thesis.docx", thesis},
            {"complete", "doc.p7s", "thesis.docx", thesis},
        };
        if (committed) {
            k.records.emplace_back("commit");
        }
        k.writeJournal();
    };
    const Row rows[] = {
        {"as the kill left it", [](Killed& k, const fs::path&) { k.writeJournal(); }, undone},
        {"an unreadable record among them",
         [](Killed& k, const fs::path&) {
             k.records.insert(k.records.begin() + 1, Record{"named", "doc.p7s", "\x01"});
             k.writeJournal("{not a record\n");
         },
         undone},
        {"behind 65 MiB of lines that are no records",
         [](Killed& k, const fs::path&) {
             std::string junk;
             for (int line = 0; line < (65 << 20) / 4096; ++line) {
                 junk += std::string(4095, 'x') + "\n";
             }
             k.writeJournal("", junk);
         },
         undone},
        {"after a line longer than any record",
         [](Killed& k, const fs::path&) { k.writeJournal("", std::string(3 << 20, '{') + "\n"); }, undone},
        {"a torn last record: the signature was never complete",
         [](Killed& k, const fs::path&) {
             const std::string complete = k.line(k.records[2]);
             k.records.erase(k.records.begin() + 2, k.records.end());
             fs::remove(k.folder / k.otherTemporary);
             k.writeJournal(complete.substr(0, complete.size() / 2));
         },
         undone},
        {"a temporary file named, made by the kill's moment and never recorded: empty",
         [](Killed& k, const fs::path&) {
             k.records.erase(k.records.begin() + 4);
             fs::remove(k.folder / k.otherTemporary);
             testsupport::writeFile(k.folder / k.otherTemporary, "");
             k.writeJournal();
         },
         undone},
        {"a temporary file named and never recorded as made, that holds bytes",
         [](Killed& k, const fs::path&) {
             k.records.erase(k.records.begin() + 4);
             k.writeJournal();
         },
         [](const Killed& k, const fs::path&, const Snapshot&) {
             EXPECT_FALSE(fs::exists(k.folder / k.signatureTemporary));
             EXPECT_EQ(testsupport::readFile(k.folder / k.otherTemporary), "half a signa");
         }},
        {"the temporary file is a link now",
         [](Killed& k, const fs::path& victim) {
             k.writeJournal();
             fs::remove(k.folder / k.signatureTemporary);
             fs::create_symlink(victim, k.folder / k.signatureTemporary);
         },
         [&](const Killed& k, const fs::path& victim, const Snapshot& before) {
             victimUntouched(victim, before);
             EXPECT_TRUE(fs::is_symlink(k.folder / k.signatureTemporary));
             expectSame(k.folder / "doc.p7s", k.users, true);
         }},
        {"the folder is another one now",
         [](Killed& k, const fs::path&) {
             k.folderInode += 1;
             k.writeJournal();
         },
         leftAsItIs},
        {"the folder was renamed",
         [](Killed& k, const fs::path&) {
             k.writeJournal();
             fs::rename(k.folder, k.folder.string() + "-old");
             k.folder = k.folder.string() + "-old";
         },
         undone},
        {"the folder was renamed and another made in its place",
         [](Killed& k, const fs::path&) {
             k.writeJournal();
             fs::rename(k.folder, k.folder.string() + "-old");
             fs::create_directory(k.folder);
             testsupport::writeFile(k.folder / k.signatureTemporary, "");
             k.folder = k.folder.string() + "-old";
         },
         [](const Killed& k, const fs::path&, const Snapshot&) {
             expectOnlyUsers(k);
             const fs::path made = k.folder.string().substr(0, k.folder.string().size() - 4);
             EXPECT_EQ(namesOf(stateOf(made)), std::set<std::string>({k.signatureTemporary}))
                 << "nothing in the new folder is the request's";
         }},
        {"names that lead out of the folder or are not the request's own",
         [](Killed& k, const fs::path& victim) {
             const auto file = platform::fileIdentity(victim.string());
             const std::string out =
                 "../" + victim.parent_path().filename().string() + "/" + victim.filename().string();
             const auto own = platform::fileIdentity((k.folder / "doc.p7s").string());
             k.records = {
                 {"named", out, "." + out + ".0a0b-0c0d-0e0f.tmp"},
                 {"temporary", out, "." + out + ".0a0b-0c0d-0e0f.tmp", file},
                 {"named", "users.p7s", "doc.p7s"},
                 {"temporary", "users.p7s", "doc.p7s", own},
                 {"named", "doc.p7s", ".other.p7s.1111-2222-3333.tmp"},
             };
             k.writeJournal();
         },
         [&](const Killed& k, const fs::path& victim, const Snapshot& before) {
             victimUntouched(victim, before);
             expectLeftAsItIs(k);
         }},
        {"records that name the user's thesis.docx by its identity",
         [&](Killed& k, const fs::path&) { plantThesis(k, false); }, leftAsItIs},
        {"the same records, committed", [&](Killed& k, const fs::path&) { plantThesis(k, true); }, leftAsItIs},
        {"a committed request",
         [](Killed& k, const fs::path&) {
             k.records.emplace_back("commit");
             k.writeJournal();
         },
         [](const Killed& k, const fs::path&, const Snapshot&) {
             EXPECT_EQ(testsupport::readFile(k.folder / "doc.p7s"), "the request's signature");
             expectSame(k.folder / "thesis.docx", k.thesis, true);
             EXPECT_EQ(namesOf(stateOf(k.folder)), std::set<std::string>({"doc.p7s", "thesis.docx"}));
         }},
        {"an ended request",
         [](Killed& k, const fs::path&) {
             k.records.emplace_back("end");
             k.writeJournal();
         },
         leftAsItIs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const testsupport::TempDir root;
        const fs::path victim = root.path() / "elsewhere" / "victim.p7s";
        testsupport::writeFile(victim, "someone else's file");
        const Snapshot victimBefore = *snapshot(victim);
        Killed killed(root.path());
        row.change(killed, victim);
        recoverOutputs(killed.journal.parent_path());
        row.expect(killed, victim, victimBefore);
        EXPECT_FALSE(fs::exists(killed.journal)) << "done with";
    }
}

// A journal is acted on only for a host that is gone and only where it is the file it names: a copy of a running
// host's journal put in its place (a restore from a backup, a sync), a copy beside it, a second name of it, a journal
// that names another file or none (an earlier version's), one whose host still runs, and a link, are each left as they
// are, with every file of the request's folder; the start says why.
TEST(OutputRecovery, OnlyAJournalOfAHostThatIsGoneIsActedOn) {
    struct Row {
        const char* name;
        // Makes what the start finds at the journal's name from the host's journal written there; `held` holds its
        // lock where its host still runs.
        std::function<void(Killed&, io::FileHandle& held)> make;
        bool logged;
    };
    const auto holdLock = [](const Killed& k, io::FileHandle& held) {
        held = io::openFile(k.journal, O_RDONLY);
        ASSERT_EQ(::flock(held.fd(), LOCK_EX | LOCK_NB), 0);
    };
    const auto copyInPlace = [](const Killed& k) {
        fs::copy_file(k.journal, k.journal.string() + ".copy");
        fs::rename(k.journal.string() + ".copy", k.journal);
    };
    const Row rows[] = {
        {"a copy put in its place while its host runs",
         [&](Killed& k, io::FileHandle& held) {
             k.writeJournal();
             holdLock(k, held);
             copyInPlace(k);
         },
         true},
        {"a copy put in its place, its host gone since",
         [&](Killed& k, io::FileHandle&) {
             k.writeJournal();
             copyInPlace(k);
         },
         true},
        {"a journal that names no file: an earlier version's",
         [](Killed& k, io::FileHandle&) {
             std::string text;
             for (const Record& record : k.records) {
                 text += k.line(record) + "\n";
             }
             testsupport::writeFile(k.journal, text);
         },
         true},
        {"a second name of a running host's journal",
         [&](Killed& k, io::FileHandle& held) {
             // The host's journal under its own name, and a second name of it where the start looks.
             fs::path own = k.journal.parent_path() / "outputs-2-b.journal";
             std::swap(k.journal, own);
             k.writeJournal();
             holdLock(k, held);
             std::swap(k.journal, own);
             fs::create_hard_link(own, k.journal);
         },
         false},
        {"a link to a journal",
         [](Killed& k, io::FileHandle&) {
             k.writeJournal();
             const fs::path elsewhere = k.journal.parent_path().parent_path() / "elsewhere.journal";
             fs::rename(k.journal, elsewhere);
             fs::create_symlink(elsewhere, k.journal);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const testsupport::TempDir root;
        Killed killed(root.path());
        io::FileHandle held;
        row.make(killed, held);
        const testsupport::LogCapture log;
        recoverOutputs(killed.journal.parent_path());
        expectLeftAsItIs(killed);
        EXPECT_TRUE(fs::exists(fs::symlink_status(killed.journal))) << "left as it is";
        EXPECT_EQ(log.texts("crypto: " + killed.journal.string() + " is not the journal").size(), row.logged ? 1u : 0u);
    }
}

// A journal line that is no record is skipped and counted, whatever its shape: lines nested deeper than any stack, left
// open or closed, among a killed request's records leave the start to remove the request's temporary files as the
// records say, and its warning counts them. Run in a process of its own: a reader that recursed again would fail this
// test by name, not end the suite.
TEST(OutputRecovery, ALineNestedTooDeepIsSkippedAndCounted) {
    const testsupport::TempDir root;
    if (!alone(root.path() / "alone.txt")) {
        return;
    }
    Killed killed(root.path());
    const auto deep = testsupport::deepJsonTexts();
    std::string text;
    for (std::size_t i = 0; i < killed.records.size(); ++i) {
        if (i < deep.size()) {
            EXPECT_FALSE(stepOfLine(deep[i].text).has_value()) << deep[i].name;
            text += deep[i].text + "\n";
        }
        text += killed.line(killed.records[i]) + "\n";
    }
    ASSERT_LE(deep.size(), killed.records.size());
    killed.writeJournal();
    const std::string header = testsupport::readFile(killed.journal);
    std::ofstream(killed.journal.string(), std::ios::binary | std::ios::trunc)
        << header.substr(0, header.find('\n') + 1) << text;

    const testsupport::LogCapture log;
    recoverOutputs(killed.journal.parent_path());
    expectOnlyUsers(killed);
    EXPECT_FALSE(fs::exists(killed.journal)) << "done with";
    EXPECT_EQ(
        log.texts("crypto: 4 records of "),
        std::vector<std::string>({"crypto: 4 records of " + killed.journal.string() + " do not fit and are left out"}));
    EXPECT_EQ(log.texts("crypto: removed " + (killed.folder / killed.signatureTemporary).string()).size(), 1u);
}

// Requests one after another, each succeeding or failing: once each has ended the journal holds its first line alone,
// naming its own file, and no record; it never grows from one request to the next.
TEST(OutputRecovery, TheJournalHoldsItsFirstLineAloneOnceEveryRequestHasEnded) {
    const testsupport::TempDir root;
    const fs::path folder = root.path() / "documents";
    const fs::path journalFolder = root.path() / "journal";
    writeDocuments(folder, {"a.txt", "b.txt"});
    OutputJournal journal(journalFolder);
    for (int request = 0; request < 6; ++request) {
        SCOPED_TRACE("after request " + std::to_string(request));
        {
            OutputWriter writer({folder / "a.txt.p7s", folder / "b.txt.p7s"}, {}, &journal);
            for (const char* document : {"b.txt", "a.txt"}) {
                std::istringstream signature("signature " + std::to_string(request));
                writer.write(FileInfo("", (folder / document).string()), signature, ".txt.p7s");
            }
            if (request % 2 == 0) {
                writer.commit();
            }
        }
        const auto journals = namesOf(stateOf(journalFolder));
        ASSERT_EQ(journals.size(), 1u);
        const fs::path file = journalFolder / *journals.begin();
        const std::string text = testsupport::readFile(file);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        JournalReader reader;
        reader.read(text.data(), text.size());
        EXPECT_TRUE(reader.requests().empty());
        ASSERT_TRUE(reader.identity().has_value());
        EXPECT_EQ(reader.identity()->inode, static_cast<std::uint64_t>(platform::fileIdentity(file.string())->inode));
    }
}

// The documents a folder holds, each with the user's own signature file beside it, for a request that signs them all.
const std::vector<std::string> folderDocuments = {"d0.txt", "d1.txt", "d2.txt", "d3.txt", "d4.txt", "d5.txt"};

// Writes the signatures of the last documents of the folder, then moves the folder as a file manager renames it (and
// makes a new one in its place, where asked); true when the request's next write still succeeded.
bool writeThenMove(OutputWriter& writer, const fs::path& folder, const fs::path& moved, bool newFolder) {
    for (std::size_t i = folderDocuments.size(); i-- > 3;) {
        std::istringstream signature("a signature");
        writer.write(FileInfo("", (folder / folderDocuments[i]).string()), signature, ".txt.p7s");
    }
    fs::rename(folder, moved);
    if (newFolder) {
        fs::create_directory(folder);
    }
    try {
        std::istringstream signature("a signature");
        writer.write(FileInfo("", (folder / folderDocuments[2]).string()), signature, ".txt.p7s");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A folder renamed while a request writes in it, the request failing then: the user's files come back wherever the
// folder went, as they were (the same files), and nothing of the request is left in it or in a new folder made at its
// path; the same after a kill and the next start.
TEST(OutputRecovery, AFolderMovedDuringARequestKeepsTheUsersFiles) {
    const testsupport::TempDir root;
    if (!alone(root.path() / "alone.txt")) {
        return;
    }
    const struct {
        const char* name;
        bool newFolder;
        bool kill;
    } rows[] = {
        {"renamed", false, false},
        {"renamed, a new folder made in its place", true, false},
        {"renamed, then the host killed and started again", false, true},
        {"renamed, a new folder made, the host killed and started again", true, true},
    };
    int row = 0;
    for (const auto& shape : rows) {
        SCOPED_TRACE(shape.name);
        const fs::path folder = root.path() / ("F" + std::to_string(row));
        const fs::path moved = root.path() / ("F" + std::to_string(row) + "_old");
        const fs::path journalFolder = root.path() / ("journal-" + std::to_string(row++));
        writeDocuments(folder, folderDocuments);
        const FolderState before = stateOf(folder);
        std::vector<fs::path> targets;
        for (const std::string& document : folderDocuments) {
            targets.push_back(folder / (document + ".p7s"));
        }
        if (!shape.kill) {
            OutputJournal journal(journalFolder);
            {
                OutputWriter writer(targets, {}, &journal);
                EXPECT_EQ(writeThenMove(writer, folder, moved, shape.newFolder), shape.newFolder);
            }
        } else {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    OutputJournal journal(journalFolder);
                    OutputWriter writer(targets, {}, &journal);
                    writeThenMove(writer, folder, moved, shape.newFolder);
                    ::raise(SIGKILL);
                } catch (...) {
                }
                ::_exit(3);
            }
            ASSERT_TRUE(killed(child));
            recoverOutputs(journalFolder);
        }
        EXPECT_EQ(namesOf(stateOf(moved)), namesOf(before));
        for (const auto& [name, file] : before) {
            expectSame(moved / name, file, true);
        }
        if (shape.newFolder) {
            EXPECT_TRUE(fs::is_empty(folder)) << "nothing of the request in the new folder";
        }
    }
}

// One request writes a signature path at a time, however another names it: through "." or a link to its folder, or
// with its letters in another case or another Unicode spelling where the folder's file system takes that for the same
// name (macOS's usual volumes; not Linux's). Another path in the folder is free, and so is the path once the writer
// is gone.
TEST(OutputWriterTest, APathBeingWrittenIsRefusedToAnotherRequestHoweverItIsSpelled) {
    const testsupport::TempDir root;
    const fs::path folder = root.path() / "docs";
    fs::create_directories(folder);
    fs::create_symlink(folder, root.path() / "link");
    const auto writerFor = [](const fs::path& target) {
        return testsupport::codeOf([&] { OutputWriter other({target}, {}, nullptr); });
    };
    const io::FileHandle opened = io::openFile(folder, O_RDONLY | O_DIRECTORY);
    const platform::NameRule rule = platform::nameRule(opened.fd());
    // "Счёт.txt.p7s", as the first request names it.
    const std::string invoice = "\u0421\u0447\u0451\u0442.txt.p7s";
    std::optional<OutputWriter> first;
    first.emplace(std::vector<fs::path>{folder / "doc.txt.p7s", folder / invoice}, std::function<void()>{}, nullptr);
    const struct {
        const char* name;
        fs::path target;
        int code;
    } rows[] = {
        {"the same path", folder / "doc.txt.p7s", 20024},
        {"through a dot", folder / "." / "doc.txt.p7s", 20024},
        {"through a link to the folder", root.path() / "link" / "doc.txt.p7s", 20024},
        {"in another case", folder / "DOC.TXT.p7s", rule.caseFolded ? 20024 : 0},
        {"in another case, Cyrillic: СЧЁТ", folder / "\u0421\u0427\u0401\u0422.txt.p7s", rule.caseFolded ? 20024 : 0},
        {"decomposed: Сче\u0308т", folder / "\u0421\u0447\u0435\u0308\u0442.txt.p7s", rule.normalised ? 20024 : 0},
        {"another name", folder / "other.txt.p7s", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(writerFor(row.target), row.code) << row.name;
    }
    first.reset();
    for (const auto& row : rows) {
        EXPECT_EQ(writerFor(row.target), 0) << row.name << ", once the first writer is gone";
    }
}

// A document's name may hold any byte but '/' and NUL, and the journal is the one record of what to undo: every step
// reads back as the writer wrote it, on one line, whatever its names hold and however large its numbers.
TEST(OutputRecovery, AStepReadsBackAsWritten) {
    struct Row {
        const char* name;
        OutputStep::Kind kind;
        std::string fileName;
        std::string folder;
    };
    const Row rows[] = {
        {"plain", OutputStep::Kind::named, "doc.p7s", "/home/user/documents"},
        {"quotes and backslashes", OutputStep::Kind::temporary, R"(a "b" \c.sig)", R"(/home/user/"x"\y)"},
        {"a line feed and a carriage return", OutputStep::Kind::temporary, "a\nb\r.sig", "/tmp/x\ny"},
        {"a NUL byte (never a name, still read back whole)", OutputStep::Kind::complete, std::string("a\0b", 3),
         std::string("/a\0b", 4)},
        {"bytes that are no UTF-8", OutputStep::Kind::named, "\xff\xfe\x80.sig", "/home/\xc3"},
        {"Cyrillic", OutputStep::Kind::complete, "\xd0\xb4\xd0\xbe\xd0\xba.sig", "/home/\xd0\xbf"},
        {"a journal's first line", OutputStep::Kind::journal, "", ""},
        {"a commit", OutputStep::Kind::commit, "", ""},
        {"an end", OutputStep::Kind::end, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OutputStep step;
        step.kind = row.kind;
        step.request = std::numeric_limits<std::uint64_t>::max();
        const bool namesFile = row.kind != OutputStep::Kind::commit && row.kind != OutputStep::Kind::end &&
                               row.kind != OutputStep::Kind::journal;
        if (namesFile) {
            step.folder = row.folder;
            step.folderDevice = std::numeric_limits<std::uint64_t>::max();
            step.folderInode = 1;
            step.name = row.fileName;
            step.other = "." + row.fileName + ".0a0b-0c0d-0e0f.tmp";
            step.file = {0, std::numeric_limits<std::uint64_t>::max(), 7, std::numeric_limits<std::int64_t>::min()};
        } else if (row.kind == OutputStep::Kind::journal) {
            step.file = {std::numeric_limits<std::uint64_t>::max(), 3, 0, 0};
        }
        const std::string line = journalLine(step);
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        const auto back = stepOfLine(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->kind, step.kind);
        EXPECT_EQ(back->request, step.request);
        EXPECT_EQ(back->folder, step.folder);
        EXPECT_EQ(back->folderDevice, step.folderDevice);
        EXPECT_EQ(back->folderInode, step.folderInode);
        EXPECT_EQ(back->name, step.name);
        EXPECT_EQ(back->other, step.other);
        EXPECT_EQ(back->file.device, step.file.device);
        EXPECT_EQ(back->file.inode, step.file.inode);
        EXPECT_EQ(back->file.size, step.file.size);
        EXPECT_EQ(back->file.modified, step.file.modified);
    }
}

}  // namespace
}  // namespace korvo::plugin::module::outputs
