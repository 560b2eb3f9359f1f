/*
 * Maps error codes to fixed message texts. The table is constant and searched from the top on each
 * call, so lookups share no changing state and need no setup or locking. A code without an entry
 * gives a null pointer, which callers have to expect.
 */
#include "message_texts.h"

namespace capi_standin {
namespace {

// Pairs one code with a string literal. The literal lives as long as the program, so neither the
// table nor its callers free anything.
struct MessageText {
    DWORD code;
    const char* text;
};

// One text for every code the stand-in sets. Two are Russian, so that callers meet the CP1251 conversion, and
// one holds a line break, as system texts sometimes do.
const MessageText kTexts[] = {
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for message number 0x%1 in the message file."},
    {ERROR_CANCELLED, "Операция была отменена пользователем."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {NTE_BAD_UID, "Bad UID."},
    {NTE_BAD_HASH, "Bad hash."},
    {NTE_BAD_KEY, "Bad key."},
    {NTE_BAD_DATA, "Bad data."},
    {NTE_BAD_SIGNATURE, "Invalid signature."},
    {NTE_BAD_ALGID, "Invalid algorithm specified."},
    {NTE_BAD_FLAGS, "Invalid flags specified."},
    {NTE_BAD_TYPE, "Invalid type specified."},
    {NTE_BAD_HASH_STATE, "Hash not valid for use in specified state."},
    {NTE_NO_KEY, "Key does not exist."},
    {NTE_NO_MEMORY, "Insufficient memory available for the operation."},
    {NTE_EXISTS, "Object already exists."},
    {NTE_PERM, "Access denied."},
    {NTE_BAD_PROV_TYPE, "Invalid provider type specified."},
    {NTE_BAD_PUBLIC_KEY, "Provider's public key is invalid."},
    {NTE_BAD_KEYSET, "Keyset does not exist."},
    {NTE_KEYSET_NOT_DEF, "The keyset is not defined."},
    {NTE_PROV_TYPE_NO_MATCH, "Provider type does not match registered value."},
    {NTE_PROVIDER_DLL_FAIL, "Provider DLL failed to initialize correctly."},
    {NTE_BAD_KEYSET_PARAM, "The keyset parameter is invalid."},
    {NTE_FAIL, "An internal error occurred."},
    {NTE_DEVICE_NOT_READY, "The device that is required by this cryptographic provider is not ready for use."},
    {CRYPT_E_MSG_ERROR, "An error occurred while performing an operation on a cryptographic message."},
    {CRYPT_E_INVALID_MSG_TYPE, "Invalid cryptographic message type."},
    {CRYPT_E_HASH_VALUE, "The hash value is not correct."},
    {CRYPT_E_INVALID_INDEX, "The index value is not valid."},
    {CRYPT_E_CONTROL_TYPE, "Invalid control type specified."},
    {CRYPT_E_SIGNER_NOT_FOUND, "Cannot find the original signer."},
    {CRYPT_E_STREAM_MSG_NOT_READY, "The streamed cryptographic message is not ready to return data."},
    {CRYPT_E_BAD_ENCODE, "An error occurred during encode or decode operation."},
    {CRYPT_E_NOT_FOUND, "Cannot find object or property."},
    {CRYPT_E_EXISTS, "The object or property already exists."},
    {CRYPT_E_NO_KEY_PROPERTY, "Cannot find the certificate and private key for decryption."},
    {CRYPT_E_INVALID_NUMERIC_STRING, "The string contains a non-numeric character."},
    {CRYPT_E_INVALID_PRINTABLE_STRING, "The string contains a non-printable character."},
    {CRYPT_E_INVALID_IA5_STRING, "The string contains a character not in the 7 bit ASCII character set."},
    {CRYPT_E_ASN1_BADTAG, "ASN1 bad tag value met."},
    {SCARD_E_NO_SUCH_CERTIFICATE, "The requested certificate does not exist."},
    {SCARD_W_WRONG_CHV, "Указан неправильный PIN-код."},
    {SCARD_W_CANCELLED_BY_USER, "The action was cancelled by the user."},
    {SCARD_W_CARD_NOT_AUTHENTICATED,
     "No PIN was presented to the smart card.\r\nPresent the PIN of the key container first."},
};

}  // namespace

// Codes are compared as whole 32-bit values, with no mapping between Win32 codes and HRESULTs.
// That is why the table lists both ERROR_INVALID_PARAMETER, which is 87, and E_INVALIDARG, which
// is 0x80070057, with the same text: looking up one would not find the other. The returned pointer
// stays valid, and inserts such as the %1 in the text for ERROR_MR_MID_NOT_FOUND are returned as
// written, not filled in.
const char* messageText(DWORD code) {
    // The first match wins, so a second entry for the same code would never be reached. The order
    // of the entries doesn't matter otherwise.
    for (const MessageText& entry : kTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // Null rather than an empty text lets a caller tell an unknown code from a known one. A code
    // newly raised elsewhere needs its own line in the table, or its lookup ends here.
    return nullptr;
}

}  // namespace capi_standin
