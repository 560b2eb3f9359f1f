/*
 * Carries one PKCS#11 call from its arguments to its result code. The chained methods turn the
 * arguments into log text, and run then finds the storage root and slot, applies the fault rules,
 * does the work and appends a line to the call log. The session and slot are also kept as values,
 * because run needs them for the fault rules, so they must be given before it. PINs, signed data
 * and key values that may be secret enter the text as lengths only.
 */
#include "call.h"

#include "faults.h"
#include "hex.h"
#include "library.h"
#include "object_store.h"

#include <unistd.h>

#include <atomic>
#include <new>
#include <sstream>
#include <thread>

namespace softtoken {
namespace {

std::string hexNumber(CK_ULONG value) {
    std::ostringstream text;
    // The prefix is written as plain text so that std::uppercase changes the digits alone:
    // 0xD4321006.
    text << "0x" << std::uppercase << std::hex << value;
    return text.str();
}

std::string lengthOnly(CK_ULONG length) {
    return "<" + std::to_string(length) + " bytes>";
}

FaultRules& faultRules() {
    static FaultRules rules;
    return rules;
}

// Kept per thread, so calls running at the same time do not overwrite each other's start.
thread_local std::chrono::steady_clock::time_point began;

// Whether <root>/calls.log existed at the last look; quick calls log only then.
std::atomic<bool> logging{false};

}  // namespace

Call& Call::argument(const std::string& text) {
    arguments_ += arguments_.empty() ? "" : " ";
    arguments_ += text;
    return *this;
}

Call& Call::slot(CK_SLOT_ID slot) {
    slot_ = slot;
    return argument("slot=" + std::to_string(slot));
}

Call& Call::session(CK_SESSION_HANDLE session) {
    // Remembered so that run can derive the slot when none was given and can tell whether the
    // session was live recently.
    session_ = session;
    return argument("session=" + std::to_string(session));
}

Call& Call::object(CK_OBJECT_HANDLE object) {
    return argument("object=" + std::to_string(object));
}

Call& Call::mechanism(const CK_MECHANISM* mechanism) {
    if (mechanism == nullptr) {
        return argument("mechanism=NULL");
    }
    std::string text = "mechanism=" + hexNumber(mechanism->mechanism);
    if (mechanism->pParameter != nullptr && mechanism->ulParameterLen != 0) {
        text += "/param=" + toHex(static_cast<const unsigned char*>(mechanism->pParameter), mechanism->ulParameterLen);
    }
    return argument(text);
}

Call& Call::mechanismType(CK_MECHANISM_TYPE type) {
    return argument("mechanism=" + hexNumber(type));
}

Call& Call::inputTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (entries == nullptr) {
        return argument("template=NULL");
    }
    // Only values of known public classes appear in full: a key value of any other object may be a secret.
    bool publicClass = false;
    // The class is sought in a pass of its own because it may come after CKA_VALUE in the
    // template. A template without a readable class counts as not public, so its value is logged
    // as a length.
    for (CK_ULONG index = 0; index < count; ++index) {
        if (entries[index].type == CKA_CLASS && entries[index].pValue != nullptr &&
            entries[index].ulValueLen == sizeof(CK_ULONG)) {
            const CK_OBJECT_CLASS objectClass = *static_cast<const CK_ULONG*>(entries[index].pValue);
            publicClass = objectClass == CKO_CERTIFICATE || objectClass == CKO_PUBLIC_KEY || objectClass == CKO_DATA;
        }
    }
    std::string text = "template=[";
    for (CK_ULONG index = 0; index < count; ++index) {
        const CK_ATTRIBUTE& entry = entries[index];
        text += index == 0 ? "" : ",";
        text += hexNumber(entry.type) + "=";
        if (entry.pValue == nullptr) {
            text += "NULL";
        } else if (entry.type == CKA_VALUE && !publicClass) {
            text += lengthOnly(entry.ulValueLen);
        } else {
            text += toHex(static_cast<const unsigned char*>(entry.pValue), entry.ulValueLen);
        }
    }
    return argument(text + "]");
}

// Logs only the buffer sizes the caller offers, never the contents, which the call has yet to fill
// in. NULL marks a query for the size.
Call& Call::outputTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (entries == nullptr) {
        return argument("template=NULL");
    }
    std::string text = "template=[";
    for (CK_ULONG index = 0; index < count; ++index) {
        text += index == 0 ? "" : ",";
        text += hexNumber(entries[index].type) +
                "=out:" + (entries[index].pValue == nullptr ? "NULL" : std::to_string(entries[index].ulValueLen));
    }
    return argument(text + "]");
}

Call& Call::user(CK_USER_TYPE user) {
    return argument("user=" + std::to_string(user));
}

Call& Call::pin(const CK_UTF8CHAR* pin, CK_ULONG length, const char* name) {
    return argument(std::string(name) + "=" + (pin == nullptr ? "NULL" : lengthOnly(length)));
}

Call& Call::data(const CK_BYTE* data, CK_ULONG length) {
    return argument("data=" + (data == nullptr ? std::string("NULL") : lengthOnly(length)));
}

Call& Call::out(const void* buffer, const CK_ULONG* length) {
    return argument("out=" + (buffer == nullptr || length == nullptr ? std::string("NULL") : std::to_string(*length)));
}

Call& Call::count(CK_ULONG count) {
    return argument("count=" + std::to_string(count));
}

Call& Call::flags(CK_FLAGS flags) {
    return argument("flags=" + hexNumber(flags));
}

// Only a request: run honours it when a session was given and the library finds it recently live.
Call& Call::quick() {
    quick_ = true;
    return *this;
}

std::chrono::steady_clock::time_point callBegan() {
    return began;
}

CK_RV Call::run(const std::function<CK_RV()>& work) {
    Library& library = Library::instance();
    std::optional<fs::path> root;
    std::optional<CK_SLOT_ID> slot = slot_;
    began = std::chrono::steady_clock::now();
    bool quick = false;
    {
        // The mutex is held just for this snapshot and released before the fault rules are read
        // and any delay is slept.
        const std::lock_guard<std::mutex> lock(library.mutex);
        root = library.activeRoot();
        // A slot given explicitly wins; otherwise the session's slot is used, so that a fault rule
        // can apply by slot to calls that name only a session.
        if (!slot && session_) {
            slot = library.slotOfSession(*session_);
        }
        quick = quick_ && session_ && library.recentlyLive(*session_);
    }
    const FaultDecision decision =
        root ? faultRules().decide(*root / "faults", function_, slot, !quick) : FaultDecision{};
    // The delay widens race windows, so it never holds the library's lock.
    if (decision.delay.count() > 0) {
        std::this_thread::sleep_for(decision.delay);
    }
    CK_RV rv = CKR_OK;
    // A forced result replaces the work altogether: under "C_Sign rv=0x30" the caller gets 0x30
    // and nothing is signed. The initialisation check is skipped as well.
    if (decision.rv) {
        rv = *decision.rv;
    } else {
        const std::lock_guard<std::mutex> lock(library.mutex);
        // Checked under the second lock, right before the work, because another thread may have
        // changed the library's state since the snapshot. C_Initialize is let through, as it is
        // the call that ends this state.
        if (!library.initialized() && std::string(function_) != "C_Initialize") {
            rv = CKR_CRYPTOKI_NOT_INITIALIZED;
        } else {
            // Callers use a C interface, so no exception may leave; each becomes a result code.
            try {
                rv = work();
            } catch (const Failure& failure) {
                rv = failure.rv();
            } catch (const std::bad_alloc&) {
                rv = CKR_HOST_MEMORY;
            } catch (...) {
                rv = CKR_GENERAL_ERROR;
            }
        }
        // A call that makes a root active, such as C_Initialize, had none at the snapshot, so it
        // is asked for again to get that call logged. A root found earlier is kept even if the
        // work has just closed the library.
        if (!root) {
            root = library.activeRoot();
        }
    }
    // Calls that are not quick always try the log and refresh the flag, while quick ones rely on
    // what the last attempt found. A log switched on later is thus picked up by the next call that
    // is not quick.
    if (root && (!quick || logging.load())) {
        logging = appendCallLog(*root / "calls.log", [&] {
            return std::to_string(::getpid()) + " " + std::to_string(::gettid()) + " " + function_ +
                   (arguments_.empty() ? "" : " ") + arguments_ + " -> " + hexNumber(rv) +
                   (decision.rv ? " forced" : "") + "\n";
        });
    }
    return rv;
}

}  // namespace softtoken
