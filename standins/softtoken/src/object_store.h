#pragma once

#include "records.h"

#include <optional>

namespace softtoken::objects {

// Values of CK_ULONG attributes are exactly 8 bytes, CK_BBOOL attributes exactly 1 byte of 0 or 1.
Bytes ulongBytes(CK_ULONG value);
Bytes boolBytes(bool value);
std::optional<CK_ULONG> ulongOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type);
bool flagOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type, bool otherwise);
const Bytes* find(const Attributes& attributes, CK_ATTRIBUTE_TYPE type);

CK_OBJECT_CLASS classOf(const Attributes& attributes);
bool isPrivate(const Attributes& attributes);
bool isTokenObject(const Attributes& attributes);

// A caller's template read into attributes: CKR_ATTRIBUTE_TYPE_INVALID for vendor types, CKR_ATTRIBUTE_VALUE_INVALID
// for a malformed number or flag, CKR_ARGUMENTS_BAD for a missing value pointer, CKR_TEMPLATE_INCONSISTENT for one
// type given twice with different values.
CK_RV readTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, Attributes& out);

// The defaults of a new object of its class; generated keys also get CKA_LOCAL and the "always/never" flags.
void addDefaults(Attributes& attributes, bool generated);

// Checks a template for C_CreateObject: class, certificate type, value and key type present where needed.
CK_RV checkNewObject(const Attributes& attributes);

// Whether every entry of the query is an applicable attribute of the object with exactly those bytes. A secret never
// matches.
bool matches(const Attributes& object, const Attributes& query);

// C_GetAttributeValue over one object: fills every entry, reporting the first problem.
CK_RV read(const Attributes& object, CK_ATTRIBUTE* entries, CK_ULONG count);

// Whether the attribute is the object's secret, which never leaves the token.
bool isSecret(const Attributes& object, CK_ATTRIBUTE_TYPE type);

}  // namespace softtoken::objects
