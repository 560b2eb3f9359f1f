/*
 * Runs engine create, use and release on several threads at once and checks that no thread
 * disturbs another. One test lets four threads race freely through many rounds; the other fixes
 * the order of two threads with a turn counter, so that one releases while the other still holds a
 * key. Threads report through strings of their own, which the main thread reads after joining
 * them. Both tests end by expecting the load count to be back at zero.
 */
#include "gost_tools.h"
#include "product_engine.h"

#include "rtengine/standin_control.h"

#include <openssl/err.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtengine_test {
namespace {

// Private keys of each kind as PEM, made once for the whole executable.
const std::vector<std::string>& keyPems() {
    // The key texts keep the order of keyKinds, so one index serves both lists.
    static const std::vector<std::string> pems = [] {
        std::vector<std::string> result;
        for (const KeyKind& kind : keyKinds) {
            result.push_back(softwareKeyPem(kind));
        }
        return result;
    }();
    return pems;
}

// Decodes the key, hashes and signs with it through OpenSSL's current defaults and checks the signature; the
// failure's text, empty when all went well.
std::string useKey(const KeyKind& kind, const std::string& pem, const std::string& data) {
    const Key key = readPrivateKey(pem);
    const EVP_MD* md = EVP_get_digestbyname(kind.digestAlias);
    if (!key || md == nullptr) {
        return "no key or digest: " + openSslErrorText();
    }
    if (digest(md, data).empty()) {
        return "digest failed: " + openSslErrorText();
    }
    const std::string signature = sign(key.get(), md, data);
    if (signature.empty() || !verify(key.get(), md, data, signature)) {
        return "sign or verify failed: " + openSslErrorText();
    }
    return {};
}

// A point that both threads of a scripted interleaving pass in turn.
class Turns {
public:
    void waitFor(int turn) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The comparison is at least, not equal, so a thread that arrives after its turn has
        // passed goes on instead of waiting for good.
        changed_.wait(lock, [&] { return turn_ >= turn; });
    }
    void pass() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++turn_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int turn_ = 0;
};

TEST(RtEngineConcurrency, OverlappingCreateReleasePairsOnFourThreadsAllWork) {
    const std::vector<std::string>& pems = keyPems();
    ASSERT_EQ(pems.size(), keyKinds.size());
    for (const std::string& pem : pems) {
        ASSERT_FALSE(pem.empty());
    }
    constexpr int threadCount = 4;
    constexpr int rounds = 40;
    std::atomic<int> ready{0};
    // Each thread writes to its own element of a vector that keeps its size, so no lock is needed.
    std::vector<std::string> failures(threadCount);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            ++ready;
            // Threads started early wait here until all four run, which makes their first creates
            // overlap.
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            for (int round = 0; round < rounds && failures[thread].empty(); ++round) {
                // The kinds rotate: thread 1 in round 2 and thread 3 in round 0 both take index 3
                // modulo the number of kinds.
                const std::size_t kind = static_cast<std::size_t>(thread + round) % keyKinds.size();
                ProductEngine engine;
                const Outcome created = engine.create();
                if (created.failed != Step::None) {
                    failures[thread] = "create failed: " + created.text;
                    break;
                }
                failures[thread] = useKey(keyKinds[kind], pems[kind], "round " + std::to_string(round));
                // The release runs even when the key could not be used, so a failure in one thread
                // does not keep the engine loaded for the others. The first failure's text is
                // kept.
                const Outcome released = engine.release();
                if (failures[thread].empty() && released.failed != Step::None) {
                    failures[thread] = "release failed: " + released.text;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int thread = 0; thread < threadCount; ++thread) {
        EXPECT_EQ(failures[thread], "") << "thread " << thread;
    }
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);
}

// One thread releases while the other still works: the other's digests and keys keep working, then it releases
// too and the engine is unloaded.
TEST(RtEngineConcurrency, AReleaseUnderAnotherThreadsOperationLeavesItWorking) {
    const std::vector<std::string>& pems = keyPems();
    Turns turns;
    std::string firstFailure;
    std::string secondFailure;
    std::thread first([&] {
        ProductEngine engine;
        const Outcome created = engine.create();
        // Passed even when the create failed, since the other thread would otherwise wait forever.
        // The same holds for the later passes.
        turns.pass();  // 1: first created
        turns.waitFor(2);
        const Outcome released = engine.release();
        firstFailure = created.text + released.text;
        turns.pass();  // 3: first released
    });
    std::thread second([&] {
        turns.waitFor(1);
        ProductEngine engine;
        const Outcome created = engine.create();
        // Decoded before the first thread releases and used after it, unlike the key useKey
        // decodes afresh.
        const Key key = readPrivateKey(pems[2]);
        turns.pass();  // 2: second created and holds a key
        turns.waitFor(3);
        std::string used = useKey(keyKinds[2], pems[2], "after the other release");
        const EVP_MD* md = EVP_get_digestbyname(keyKinds[2].digestAlias);
        if (!key || sign(key.get(), md, "held key").empty()) {
            used += "held key does not sign: " + openSslErrorText();
        }
        const Outcome released = engine.release();
        secondFailure = created.text + used + released.text;
    });
    first.join();
    second.join();
    EXPECT_EQ(firstFailure, "");
    EXPECT_EQ(secondFailure, "");
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);
}

}  // namespace
}  // namespace rtengine_test
