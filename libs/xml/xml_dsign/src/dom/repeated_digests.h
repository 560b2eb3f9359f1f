#pragma once

class DSIGSignature;

namespace korvo::plugin::xml::internal {

// References of SignedInfo that name the same content through the same chain (every transform with its parameters)
// and the same digest method digest the same bytes: the loaded signature keeps the first of them alone, so that each
// such content is digested once however many References repeat it (the library would digest them one by one, each in
// full). False, and nothing removed, when two of them carry different digest values, which cannot both hold. The
// References must have passed checkReferences.
bool digestEachContentOnce(DSIGSignature& loaded);

}  // namespace korvo::plugin::xml::internal
