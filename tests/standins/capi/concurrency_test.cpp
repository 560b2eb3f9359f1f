// Four connection threads at once, as the host calls: own containers, shared handles, last errors per thread.
#include "key_helpers.h"
#include "message_helpers.h"

#include <atomic>
#include <thread>

// OpenSSL is not built with ThreadSanitizer: its own atomics hand lock objects between threads unseen, so the
// sanitizer reports races inside libcrypto that are none. Races in the stand-in's code still show.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    // The sanitizer's runtime finds this function by its plain C name, which is why it needs C
    // linkage and default visibility. The returned line drops race reports that match the
    // library's file name.
    return "race:libcrypto.so.3\n";
}

namespace korvo::plugin::capi_test {
namespace {

// In all tests but the last, threads count their failures in an atomic, and the main thread joins
// them before it checks that the count is 0. Handles shared by the threads are opened before they
// start.
class CapiConcurrency : public CapiTest {};

// The first test relies on a single digit in "threadN" for its length check, so it holds for at
// most ten threads.
constexpr int kThreads = 4;
constexpr int kRounds = 8;

TEST_F(CapiConcurrency, ConnectionThreadsSignVerifyAndEnumerateAtOnce) {
    // The main thread keeps this reference until all threads are joined; each thread adds one and
    // releases it again.
    const HCRYPTPROV shared = acquire("", "", 80, 0xF0000040);
    ASSERT_NE(shared, 0u);
    std::atomic<int> failures{0};
    const auto check = [&](bool ok) {
        if (!ok) {
            ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number t is captured by value, because the loop changes it while the thread runs;
        // everything else is shared by reference and outlives the join.
        threads.emplace_back([&, t] {
            // Each thread plants its own last error and checks it at the end: thread 2 must still
            // read 0x1002, which an error leaking from another thread would spoil.
            capi().SetLastError(0x1000u + t);
            check(capi().CryptContextAddRef(shared, nullptr, 0));
            const std::string name = "thread" + std::to_string(t);
            const HCRYPTPROV own = acquire(name, "", 80, CRYPT_NEWKEYSET);
            check(own != 0);
            HCRYPTKEY key = 0;
            check(capi().CryptGenKey(own, AT_KEYEXCHANGE, 0, &key));
            // Destroying the handle leaves the key pair in the container, from which the public
            // key is exported next.
            check(capi().CryptDestroyKey(key));
            Bytes flat = exportPublicKey(own, AT_KEYEXCHANGE);
            CERT_PUBLIC_KEY_INFO info = publicKeyInfo(flat);
            HCRYPTKEY imported = 0;
            // The public key goes into the shared context, so signing uses the thread's own
            // context while verifying puts all threads to work on one.
            check(capi().CryptImportPublicKeyInfo(shared, 65537, &info, &imported));
            for (int round = 0; round < kRounds; ++round) {
                Bytes data = toBytes(name + " round " + std::to_string(round));
                HCRYPTHASH signing = 0;
                check(capi().CryptCreateHash(own, 0x8021, 0, 0, &signing));
                check(capi().CryptHashData(signing, data.data(), static_cast<DWORD>(data.size()), 0));
                Bytes signature(64);
                // On input the size is the buffer's capacity, on output the signature's length,
                // which the verification then uses.
                DWORD size = 64;
                check(capi().CryptSignHash(signing, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size));
                HCRYPTHASH verifying = 0;
                check(capi().CryptCreateHash(shared, 0x8021, 0, 0, &verifying));
                check(capi().CryptHashData(verifying, data.data(), static_cast<DWORD>(data.size()), 0));
                check(capi().CryptVerifySignature(verifying, signature.data(), size, imported, nullptr, 0));
                check(capi().CryptDestroyHash(signing));
                check(capi().CryptDestroyHash(verifying));
                // Listings and parameters of the shared context meanwhile.
                DWORD length = 0;
                // A null buffer asks for the length only.
                check(capi().CryptGetProvParam(shared, PP_NAME, nullptr, &length, 0));
                const HCRYPTPROV lister = acquire("", "", 75, 0xF0000040);
                // Other threads add containers meanwhile, so a first name and the end of the list
                // are both right answers; another error is not.
                check(capi().CryptGetProvParam(lister, PP_ENUMCONTAINERS, nullptr, &length, CRYPT_FIRST) ||
                      capi().GetLastError() == ERROR_NO_MORE_ITEMS);
                check(capi().CryptReleaseContext(lister, 0));
            }
            // The context goes while a hash made from it is still used.
            HCRYPTHASH late = 0;
            // The hash must keep what it needs of the context: signing has to work after the
            // release. Nothing was hashed into it, so this signs the digest of empty input.
            check(capi().CryptCreateHash(own, 0x8021, 0, 0, &late));
            check(capi().CryptReleaseContext(own, 0));
            Bytes signature(64);
            DWORD size = 64;
            check(capi().CryptSignHash(late, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size));
            check(capi().CryptDestroyHash(late));
            check(capi().CryptDestroyKey(imported));
            // Gives back only the reference that this thread added at its start.
            check(capi().CryptReleaseContext(shared, 0));
            check(capi().GetLastError() == 0x1000u + t);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(capi().CryptReleaseContext(shared, 0));
    const HCRYPTPROV lister = acquire("", "", 80, 0xF0000040);
    DWORD length = 0;
    // With a null buffer the length covers the longest name and its terminator: "thread0" has 7
    // characters, so 8.
    EXPECT_TRUE(capi().CryptGetProvParam(lister, PP_ENUMCONTAINERS, nullptr, &length, CRYPT_FIRST));
    EXPECT_EQ(length, 8u) << "the four containers, \"threadN\" the longest";
    EXPECT_TRUE(capi().CryptReleaseContext(lister, 0));
}

TEST_F(CapiConcurrency, StoresAndContextsAcrossThreads) {
    std::vector<Bytes> certificates;
    for (int i = 0; i < kThreads; ++i) {
        const std::string name = "stored" + std::to_string(i);
        makeContainer(80, name);
        const std::string der = controlOk("container.issue type=80 name=" + name + " subject=CN=" + name);
        // The DER bytes that container.issue returned are the input of store.add.
        controlOk("store.add store=my", der);
        certificates.push_back(toBytes(der));
    }
    const HCERTSTORE shared = capi().CertOpenSystemStore(0, "my");
    // A null previous context starts the enumeration. Since it stops after one certificate, the
    // returned reference is the caller's to free.
    const PCCERT_CONTEXT sharedContext = capi().CertEnumCertificatesInStore(shared, nullptr);
    ASSERT_NE(sharedContext, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const PCCERT_CONTEXT mine = capi().CertDuplicateCertificateContext(sharedContext);
            for (int round = 0; round < kRounds; ++round) {
                // Opened as "My" where the certificates were added to "my": the count below holds
                // only if the case of a system store's name does not matter.
                const HCERTSTORE store = capi().CertOpenSystemStore(0, "My");
                int seen = 0;
                PCCERT_CONTEXT element = nullptr;
                // Each call frees the context passed in and returns the next, so a loop that runs
                // to null leaves nothing to free.
                while ((element = capi().CertEnumCertificatesInStore(store, element)) != nullptr) {
                    ++seen;
                    const std::wstring name = L"thread " + std::to_wstring(t);
                    // The length is in bytes with the terminator, at 4 bytes for each wchar_t:
                    // "thread 0" has 8 characters, so 9 * 4 = 36.
                    CRYPTOAPI_BLOB blob{static_cast<DWORD>((name.size() + 1) * 4),
                                        reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.c_str()))};
                    if (!capi().CertSetCertificateContextProperty(element, 11, 0, &blob)) {
                        // Another thread may have taken the certificate out meanwhile.
                        failures += capi().GetLastError() == CRYPT_E_NOT_FOUND ? 0 : 1;
                    }
                }
                // Only thread 0 removes a certificate, and one at a time, so a pass over the store
                // must meet at least three of the four.
                failures += seen >= kThreads - 1 ? 0 : 1;
                // One thread takes its certificate out and puts it back while the others pass.
                const PCCERT_CONTEXT own = capi().CertCreateCertificateContext(
                    0x10001, certificates[t].data(), static_cast<DWORD>(certificates[t].size()));
                const PCCERT_CONTEXT found =
                    capi().CertFindCertificateInStore(store, 0x10001, 0, 0xD0000, own, nullptr);
                // Deleting consumes the found context whatever the result, so only the other
                // branch frees it.
                if (t == 0 && found != nullptr) {
                    failures += capi().CertDeleteCertificateFromStore(found) ? 0 : 1;
                    failures += capi().CertAddCertificateContextToStore(store, own, 3, nullptr) ? 0 : 1;
                } else if (found != nullptr) {
                    failures += capi().CertFreeCertificateContext(found) ? 0 : 1;
                }
                // A memory store private to this round. The caller's context is freed before the
                // store that it was added to is closed.
                const HCERTSTORE memory = capi().CertOpenStore(reinterpret_cast<const char*>(2), 0, 0, 0, nullptr);
                failures += capi().CertAddCertificateContextToStore(memory, own, 3, nullptr) ? 0 : 1;
                failures += capi().CertFreeCertificateContext(own) ? 0 : 1;
                failures += capi().CertCloseStore(memory, 0) ? 0 : 1;
                failures += capi().CertCloseStore(store, 0) ? 0 : 1;
            }
            failures += capi().CertFreeCertificateContext(mine) ? 0 : 1;
        });
    }
    // The first reference and the store handle go while the threads still use the context.
    EXPECT_TRUE(capi().CertFreeCertificateContext(sharedContext));
    EXPECT_TRUE(capi().CertCloseStore(shared, 0));
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// The output callback of one thread's message calls back into the stand-in, on a message that other threads
// use at the same time: no lock of the stand-in is held while a callback runs.
struct CallingBack {
    // Belongs to a single message of one thread, so the callback fills it without a lock.
    Collected collected;
    // The decoded message that all threads query; the test owns it and closes it after the join.
    HCRYPTMSG shared = nullptr;
    std::atomic<int>* failures = nullptr;
};

BOOL callBack(const void* argument, BYTE* data, DWORD length, BOOL final) {
    auto* calling = static_cast<CallingBack*>(const_cast<void*>(argument));
    DWORD count = 0;
    DWORD size = sizeof count;
    // The shared message has one signer and carries one certificate, so any other count, or a
    // failed call, is an error.
    if (!capi().CryptMsgGetParam(calling->shared, CMSG_CERT_COUNT_PARAM, 0, &count, &size) || count != 1) {
        ++*calling->failures;
    }
    // The output comes in pieces, and appending them in call order gives the whole message.
    calling->collected.bytes.insert(calling->collected.bytes.end(), data, data + length);
    // Counted rather than just noted, so that the test can tell a missing final call from a
    // repeated one.
    calling->collected.finals += final ? 1 : 0;
    return 1;
}

TEST_F(CapiConcurrency, MessagesAcrossThreads) {
    // Filled before the threads start and only read by them, so it needs no lock.
    std::vector<SignRequest> signers(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        const std::string name = "signer" + std::to_string(t);
        makeContainer(80, name);
        signers[t].certificate =
            toBytes(controlOk("container.issue type=80 name=" + name + " subject=CN=" + name + " store=1"));
        signers[t].provider = acquire(name, "", 80, 0);
    }
    Bytes sharedMessage;
    ASSERT_EQ(signMessage(signers[0], patterned(20000), sharedMessage), 0u);
    // The message is fed completely before the threads start; from then on they only query it and
    // verify its signature.
    const HCRYPTMSG shared = capi().CryptMsgOpenToDecode(0x10001, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(feed(shared, sharedMessage));
    const PCCERT_CONTEXT sharedSigner = capi().CertCreateCertificateContext(
        0x10001, signers[0].certificate.data(), static_cast<DWORD>(signers[0].certificate.size()));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // The length differs by thread and round, for example 10000 + 1000 * 2 + 3 = 12003
                // bytes for thread 2 in round 3, so mixed-up messages would not verify.
                const Bytes content = patterned(10000 + 1000 * t + round);
                CallingBack calling;
                calling.shared = shared;
                calling.failures = &failures;
                // The content's length isn't announced in advance. The stream refers to calling,
                // which is therefore declared first and outlives the message.
                CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, callBack, &calling};
                {
                    // Even rounds make an attached message, odd rounds a detached one. The inner
                    // block ends the message object before the collected output is examined.
                    const EncodingMessage message(signers[t], &stream, round % 2 == 0 ? 0 : CMSG_DETACHED_FLAG);
                    failures += message.handle() != nullptr ? 0 : 1;
                    failures += feed(message.handle(), content) ? 0 : 1;
                }
                failures += calling.collected.finals == 1 ? 0 : 1;
                // A detached message lacks the content, so it is handed over separately; for an
                // attached one a null pointer is passed.
                const Verification own = verifyMessage(calling.collected.bytes, round % 2 == 0 ? nullptr : &content);
                failures += own.error == 0 ? 0 : 1;
                // The shared message: its store, its parameters and its signature checked from every thread.
                const HCERTSTORE store = capi().CertOpenStore(reinterpret_cast<const char*>(1), 0x10001, 0, 0, shared);
                failures += store != nullptr ? 0 : 1;
                // Closing a store opened on the message must leave the message usable, as the
                // signature check on the next line needs it.
                failures += capi().CertCloseStore(store, 0) ? 0 : 1;
                failures += capi().CryptMsgControl(shared, 0, CMSG_CTRL_VERIFY_SIGNATURE, sharedSigner->info) ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(capi().CertFreeCertificateContext(sharedSigner));
    EXPECT_TRUE(capi().CryptMsgClose(shared));
    for (const SignRequest& signer : signers) {
        EXPECT_TRUE(capi().CryptReleaseContext(signer.provider, 0));
    }
}

TEST_F(CapiConcurrency, ChainsWhileCrlsAndStoresChange) {
    makeContainer(80, "Root");
    // The inner command issues the self-signed root, and its DER output becomes the input of the
    // outer one, which makes it an anchor.
    controlOk("store.add store=root", controlOk("container.issue type=80 name=Root subject=CN=Root ca=1 store=1"));
    makeContainer(80, "Leaf");
    const Bytes leaf =
        toBytes(controlOk("container.issue type=80 name=Leaf subject=CN=Leaf issuer-type=80 "
                          "issuer-name=Root"));
    // All threads build chains from this one context, so its reference count changes under
    // contention too.
    const PCCERT_CONTEXT shared =
        capi().CertCreateCertificateContext(0x10001, leaf.data(), static_cast<DWORD>(leaf.size()));
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    // One thread renews the CRL and fills and empties an intermediate store meanwhile.
    std::thread changer([&] {
        // Runs until the builders are joined. The ca store only ever receives Leaf itself, which
        // issued nothing, so these changes must not alter any chain's two elements.
        for (int round = 0; !stop; ++round) {
            failures += control("crl.issue issuer-type=80 issuer-name=Root").code == 0 ? 0 : 1;
            failures += control("store.add store=ca", toString(leaf)).code == 0 ? 0 : 1;
            failures += control("store.clear store=ca").code == 0 ? 0 : 1;
        }
    });
    // Each thread writes only its own slot, so no lock is needed. A slot stays null if the
    // thread's last round failed.
    std::vector<PCCERT_CHAIN_CONTEXT> kept(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CERT_CHAIN_PARA parameters{};
            parameters.size = sizeof parameters;
            for (int round = 0; round < kRounds; ++round) {
                PCCERT_CHAIN_CONTEXT chain = nullptr;
                if (!capi().CertGetCertificateChain(nullptr, shared, nullptr, nullptr, &parameters, 0x80000004, nullptr,
                                                    &chain)) {
                    // There is no chain to inspect or free after a failure, so the round ends
                    // here.
                    ++failures;
                    continue;
                }
                // Without a CRL at first, then with one: the chain is valid or its revocation unknown.
                const DWORD errors = chain->trustStatus.errorStatus;
                // The mask removes the two revocation bits: a status of 0 or 0x1000040 leaves 0,
                // while any other bit remains and counts as a failure.
                failures += (errors & ~DWORD(0x1000040)) == 0 ? 0 : 1;
                failures += chain->chains[0]->elementCount == 2 ? 0 : 1;
                // Rounds 0 to 6 free their chain at once; round 7 hands it to the main thread.
                if (round + 1 < kRounds) {
                    capi().CertFreeCertificateChain(chain);
                } else {
                    kept[t] = chain;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set only after the builders are joined, so that the changes go on for as long as chains are
    // being built.
    stop = true;
    changer.join();
    EXPECT_EQ(failures.load(), 0);
    // Chains made on other threads go here, after the caller's own context.
    EXPECT_TRUE(capi().CertFreeCertificateContext(shared));
    for (PCCERT_CHAIN_CONTEXT chain : kept) {
        ASSERT_NE(chain, nullptr);
        // The caller's context is already released, so this reads the leaf through the chain's own
        // reference.
        EXPECT_EQ(chain->chains[0]->elements[0]->certificate->encodedLength, leaf.size());
        capi().CertFreeCertificateChain(chain);
    }
}

TEST_F(CapiConcurrency, RulesAndControlCommandsRaceWithCalls) {
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        // A null context is no failure here, since the rule set below makes some of these calls
        // fail on purpose; only contexts that were obtained are released.
        while (!stop) {
            const HCRYPTPROV context = acquire("", "", 80, 0xF0000040);
            if (context != 0) {
                capi().CryptReleaseContext(context, 0);
            }
        }
    });
    // Each pass sets a failure rule good for two calls and a size rule, then clears the rules, so
    // the caller's thread meets them in every state of change.
    for (int i = 0; i < 50; ++i) {
        control("fail CryptAcquireContextW error=1223 count=2");
        control("size CryptGetProvParam bytes=1");
        control("fail.clear");
    }
    stop = true;
    caller.join();
    // The loop ended with fail.clear, so a failure here would mean that a rule, or what was left
    // of its count, survived the clearing.
    const HCRYPTPROV context = acquire("", "", 80, 0xF0000040);
    EXPECT_NE(context, 0u);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

}  // namespace
}  // namespace korvo::plugin::capi_test
