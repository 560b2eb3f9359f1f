// Four threads calling the soft token at once: no data race, no lost object, every signature good.
#include "softtoken_fixture.h"

#include <atomic>
#include <set>
#include <thread>

namespace softtoken_test {
namespace {

using Concurrency = SoftTokenTest;

// Puts four threads on one token in slot 0, each with its own session and Worker, while the main
// thread adds objects to the same storage from outside. The main thread prepares the token, the
// shared key, the logged-in observer session and all workers before it starts a thread. The
// threads wait for one another, run their rounds and note failures in their own Worker. After
// joining them, the main thread compares the handles they collected with what the observer finds.
constexpr int threadCount = 4;
// Also the number of objects added from outside, so the test ends with 4 * 12 = 48 certificates
// and 12 data objects.
constexpr int rounds = 12;

// One thread's work on its own session of the shared token: objects, searches, reads, digests, signatures,
// sessions opened and closed. Failures are counted, never thrown across the thread.
struct Worker {
    int index;
    CK_OBJECT_HANDLE key;
    // Written by the worker's own thread and read by the main thread after the join, so it needs
    // no lock.
    std::vector<std::string> failures;
    std::vector<CK_OBJECT_HANDLE> created;

    void check(bool ok, const std::string& what) {
        if (!ok) {
            failures.push_back(what);
        }
    }

    void run(CK_SESSION_HANDLE session) {
        CK_MECHANISM digestMechanism{softtoken::gost::CKM_GOSTR3411_2012_256, nullptr, 0};
        CK_MECHANISM signMechanism{CKM_GOSTR3410, nullptr, 0};
        for (int round = 0; round < rounds; ++round) {
            // Thread index and round make the ID unique, for example "worker-2-5", so the search
            // below must find exactly one object.
            std::string id = "worker-" + std::to_string(index) + "-" + std::to_string(round);
            Template certificate;
            certificate.text(CKA_ID, id)
                .flag(CKA_TOKEN, true)
                .ulong(CKA_CLASS, CKO_CERTIFICATE)
                .ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
                .bytes(CKA_VALUE, bytesOf(id));
            CK_OBJECT_HANDLE object = 0;
            check(p11().C_CreateObject(session, certificate.data(), certificate.size(), &object) == CKR_OK, "create");
            created.push_back(object);

            Template query = Template().ulong(CKA_CLASS, CKO_CERTIFICATE).text(CKA_ID, id);
            // Room for four handles, though one is expected: a duplicate then shows up as a count
            // above 1 instead of being cut off.
            CK_OBJECT_HANDLE found[4];
            CK_ULONG count = 0;
            check(p11().C_FindObjectsInit(session, query.data(), query.size()) == CKR_OK &&
                      p11().C_FindObjects(session, found, 4, &count) == CKR_OK &&
                      p11().C_FindObjectsFinal(session) == CKR_OK && count == 1 && found[0] == object,
                  "find " + id);

            CK_BYTE digest[32];
            CK_ULONG length = sizeof digest;
            check(p11().C_DigestInit(session, &digestMechanism) == CKR_OK &&
                      p11().C_Digest(session, reinterpret_cast<CK_BYTE*>(id.data()), id.size(), digest, &length) ==
                          CKR_OK,
                  "digest");
            CK_BYTE signature[64];
            // C_Digest has stored the digest's length here, 32, which would be too small for the
            // 64-byte signature, so the length is set again.
            length = sizeof signature;
            check(p11().C_SignInit(session, &signMechanism, key) == CKR_OK &&
                      p11().C_Sign(session, digest, 32, signature, &length) == CKR_OK && length == 64,
                  "sign");

            // A short-lived second session beside the long one.
            CK_SESSION_HANDLE extra = 0;
            check(p11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &extra) == CKR_OK, "open");
            CK_TOKEN_INFO info{};
            // The observer, the four long sessions and this thread's extra one make at least six.
            // The other threads' extra sessions come and go, so an exact count would depend on
            // timing.
            check(p11().C_GetTokenInfo(0, &info) == CKR_OK && info.ulSessionCount >= threadCount, "token info");
            check(p11().C_CloseSession(extra) == CKR_OK, "close");
        }
    }
};

TEST_F(Concurrency, FourThreadsLoseNothing) {
    root().addToken(neutralToken());
    const admin::KeyPairHandles pair = root().generate(0, "1.2.643.7.1.2.1.1.1", "shared");
    const CK_SESSION_HANDLE observer = openSession();
    // Login state belongs to the token and is shared by the sessions of one process, so this login
    // decides what the workers' own logins answer.
    ASSERT_EQ(login(observer, userPin), CKR_OK);

    std::vector<Worker> workers;
    std::vector<CK_SESSION_HANDLE> sessions;
    // Both vectors are filled before the first thread starts. Growing them later could move
    // elements that a running thread is using.
    for (int index = 0; index < threadCount; ++index) {
        workers.push_back(Worker{index, pair.privateKey, {}, {}});
        sessions.push_back(openSession());
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index) {
        // The index is captured by value because the loop variable changes while the threads run;
        // the rest is shared by reference.
        threads.emplace_back([&, index] {
            // Logging in on a token someone already logged in to answers "already logged in", never an error.
            const CK_RV rv = login(sessions[index], userPin);
            workers[index].check(rv == CKR_USER_ALREADY_LOGGED_IN, "login");
            ++ready;
            // Holds each thread until all four have logged in, so that their rounds overlap
            // instead of running one after another.
            while (ready < threadCount) {
                std::this_thread::yield();
            }
            workers[index].run(sessions[index]);
        });
    }
    // Meanwhile the storage changes from outside, as the admin tool changes it while a host runs.
    for (int index = 0; index < rounds; ++index) {
        root().addObject(0, {"CKA_CLASS=ulong:0", "CKA_TOKEN=true", "CKA_LABEL=outside"});
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::set<CK_OBJECT_HANDLE> handles;
    for (const Worker& worker : workers) {
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(worker.failures.empty()) << worker.index << ": " << worker.failures.front();
        handles.insert(worker.created.begin(), worker.created.end());
    }
    // A set drops repeats, so a handle given out twice would leave fewer than 48.
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(threadCount * rounds)) << "every object has its own handle";
    const auto certificates = find(observer, Template().ulong(CKA_CLASS, CKO_CERTIFICATE));
    EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(certificates.begin(), certificates.end()), handles);
    // Counts the objects added from outside, which shows that neither side's writes overwrote the
    // other's.
    EXPECT_EQ(find(observer, Template().ulong(CKA_CLASS, CKO_DATA)).size(), static_cast<std::size_t>(rounds));
}

}  // namespace
}  // namespace softtoken_test
