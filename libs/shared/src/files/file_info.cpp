/*
 * Turns a document record, which names a file or carries its content inline, into a stream of raw
 * bytes, and turns raw bytes back into a record. For reading, the path is resolved to a spelling
 * found on disk, the source is opened, and piece-by-piece converters are stacked on it as the
 * record's encoding and format ask. A stream that converts is run to its end once and rewound
 * before a caller gets it. For writing, bytes pass through an optional base64 encoder into inline
 * content or a file beside the input. Showing, printing and describing records build on the same
 * readers.
 */
#include "shared/file_info.h"

#include "converted_stream.h"
#include "document_io.h"
#include "shared/base64.h"
#include "shared/content_filter.h"
#include "shared/converter.h"
#include "shared/file_io.h"
#include "shared/kept_document.h"
#include "shared/platform.h"

#include <QString>
#include <QTemporaryDir>

#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/log/trivial.hpp>

#include <istream>
#include <ostream>
#include <sstream>
#include <tuple>
#include <vector>

namespace korvo::plugin {

namespace fs = boost::filesystem;
using exception::ApplicationErrors;
using exception::ApplicationException;

namespace {

constexpr std::size_t displayContentBytes = 48;

// Base64 text to bytes as it is read, by the codec's rule for a whole text; a text that breaks it is the record's
// format error.
class Base64Decoding : public internal::PieceConverter {
public:
    // A piece may end anywhere in the base64 text, so the decoder is a member and lives on from
    // one call to the next.
    void feed(boost::string_view piece, std::string& out) override {
        try {
            decoder_.feed(piece, out);
        } catch (const base64::DecodeError& e) {
            fail(e);
        }
    }
    // Errors are caught here as well as in feed, since a text that is cut short can only be
    // recognised once no more input follows.
    void finish(std::string& out) override {
        try {
            decoder_.finish(out);
        } catch (const base64::DecodeError& e) {
            fail(e);
        }
    }
    void reset() override { decoder_.reset(); }

private:
    // The istream rethrows this exception unchanged when badbit is in its mask, so it passes the
    // handlers for std::ios_base::failure and stays a format error instead of becoming a read
    // error.
    [[noreturn]] static void fail(const base64::DecodeError& e) {
        BOOST_LOG_TRIVIAL(warning) << "FileInfo: toRaw: base64 decode error: " << base64::reason(e);
        KORVO_THROW(ApplicationException(ApplicationErrors::invalidDataFormat));
    }

    base64::WholeDecoder decoder_;
};

// The length of the part of UTF-8 text that ends on a character boundary: a character cut by the end of a piece
// waits for the rest of its bytes.
std::size_t wholeCharacters(const std::string& text) {
    // Steps back over continuation bytes to the last lead byte. For 61 E2 82 the lead is at 1 and
    // needs 3 bytes, 1 + 3 > 3, so the result is 1 and E2 82 waits. Once AC arrives, 1 + 3 equals
    // the size and all 4 bytes pass.
    std::size_t lead = text.size();
    for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
        const auto byte = static_cast<unsigned char>(text[--lead]);
        if ((byte & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
        return lead + length > text.size() ? lead : text.size();
    }
    // Reached for empty text or when no lead byte is in reach. Such text is passed on whole,
    // because waiting would not complete it.
    return text.size();
}

// UTF-8 text to UCS-2LE as it is read.
class Ucs2leEncoding : public internal::PieceConverter {
public:
    void feed(boost::string_view piece, std::string& out) override {
        carried_.append(piece.data(), piece.size());
        // At most three bytes stay behind after each call, as a cut character lacks at least one
        // of its four possible bytes; memory use therefore does not grow with the document.
        const std::size_t whole = wholeCharacters(carried_);
        out += converter::utf8_to_ucs2le(boost::string_view(carried_).substr(0, whole));
        carried_.erase(0, whole);
    }
    // What is still carried is a character cut by the end of the document. It goes to the
    // converter as it is rather than being dropped silently.
    void finish(std::string& out) override {
        out += converter::utf8_to_ucs2le(carried_);
        carried_.clear();
    }
    void reset() override { carried_.clear(); }

private:
    std::string carried_;
};

// The bytes unchanged, until there are more than the limit.
class SizeLimit : public internal::PieceConverter {
public:
    explicit SizeLimit(std::uint64_t limit) : limit_(limit) {}
    void feed(boost::string_view piece, std::string& out) override {
        seen_ += piece.size();
        // Exactly the limit still passes: with a limit of 10, pieces of 6 and 4 bytes go through
        // and one more byte throws. The piece that crosses the limit is not passed on, not even in
        // part.
        if (seen_ > limit_) {
            KORVO_THROW(ApplicationException(ApplicationErrors::fileTooLarge));
        }
        out.append(piece.data(), piece.size());
    }
    void finish(std::string&) override {}
    // Without this, a second reading from the start would add to the first one's count and refuse
    // a document that is within the limit.
    void reset() override { seen_ = 0; }

private:
    std::uint64_t limit_;
    std::uint64_t seen_ = 0;
};

// Hands `take` the stream's bytes block by block until the end or until it returns false; a read error passes to
// the caller as std::ios_base::failure (the streams here throw on badbit).
template <class Take>
void forEachBlock(std::istream& in, Take take) {
    std::vector<char> block(io::copyBlockSize);
    // The last, shorter read sets failbit but still delivers bytes, hence the gcount test. The
    // read after it delivers none and ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        if (!take(block.data(), static_cast<std::size_t>(in.gcount()))) {
            return;
        }
    }
}

void escapeInto(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

}  // namespace

// Gives the path as it stands when something exists there, otherwise its CP1251 spelling. That
// second spelling is not looked up, so a caller learns only on opening whether the file is there.
// toRaw relies on an empty path coming back empty.
fs::path FileInfo::tryPath(const std::string& path) {
    // The system reads a path up to its first NUL: such a text would name another file than it says, and outputs
    // would be named after the whole text.
    if (path.find('\0') != std::string::npos) {
        ApplicationException e(ApplicationErrors::fileNotFound);
        exception::setValue(e, path);
        KORVO_THROW(e << exception::Path_(path));
    }
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status)) {
        return path;
    }
    // The lookup itself failed, for example on a folder that may not be searched. That is thrown
    // as a filesystem_error, since calling the file missing would be a guess.
    if (status.type() != fs::file_not_found) {
        BOOST_THROW_EXCEPTION(fs::filesystem_error("tryPath", path, ec));
    }
    // A name with no CP1251 form has no second spelling: it is simply missing. Only asking, so the last-error
    // record stays as it was.
    const boost::optional<std::string> cp1251 = converter::try_utf8_to_cp1251(path);
    return cp1251 ? fs::path(*cp1251) : fs::path(path);
}

// Works on the text alone and does not touch the disk: "/a/b.txt" gives "/a", a bare file name
// gives an empty string.
std::string FileInfo::tryPath(const FileInfo& info) {
    return fs::path(info.path).parent_path().string();
}

// Inline content is counted as stored, so a base64 text gives its encoded length and not that of
// the decoded document.
std::uint64_t FileInfo::size(const std::string& path, const std::string& content) {
    if (!content.empty()) {
        return content.size();
    }
    const auto opened = internal::openDocument(tryPath(path));
    // A missing file counts as 0 like an empty one, while other failures to open throw. toRaw
    // turns that 0 into dataNotFound.
    if (opened.status == internal::DocumentStatus::missing) {
        return 0;
    }
    internal::requireOpened(opened.status, path);
    return opened.size;
}

std::uint64_t FileInfo::size(const FileInfo& info) {
    return size(info.path, info.content);
}

namespace {

// The document's bytes from `source` as the record asks for them: decoded from base64 and turned into UCS-2LE while
// they are read, so that a document of any size passes in bounded memory.
std::unique_ptr<std::istream> converted(const FileInfo& info, std::unique_ptr<std::istream> source) {
    bool converting = false;
    // Base64 has to come off first, because the UCS-2LE step expects UTF-8 text. "0LA=" decodes to
    // D0 B0, the character U+0430, whose UCS-2LE form is 30 04. Each new stream takes ownership of
    // the one it reads from.
    if (info.contentEncoding == constant::encoding_base64) {
        source = internal::convertedStream(std::move(source), std::make_unique<Base64Decoding>());
        converting = true;
    }
    if (info.contentFormat == constant::format_ucs2le) {
        source = internal::convertedStream(std::move(source), std::make_unique<Ucs2leEncoding>());
        converting = true;
    }
    try {
        // One pass to the end and back: a document that does not convert fails here, before any reader has
        // acted on a part of it (a verification would take the failure for an invalid signature).
        if (converting) {
            source->seekg(0, std::ios::end);
        }
        // Running to the end may leave failbit set, and seekg does nothing on a failed stream, so
        // the state is cleared before rewinding. The rewind also happens when nothing is
        // converted, so readers start at byte 0 either way.
        source->clear();
        source->seekg(0);
    } catch (const std::ios_base::failure&) {
        // The file failed while being read: a read error never passes for the end of the document.
        KORVO_THROW(ApplicationException(ApplicationErrors::cancelledByUser));
    }
    return source;
}

// Gives the whole document or nothing, not a shortened one. With a limit of 100, a document of 100
// bytes is returned and one of 101 gives none.
boost::optional<std::string> readUpTo(std::istream& in, std::uint64_t limit) {
    std::string bytes;
    try {
        forEachBlock(in, [&bytes, limit](const char* block, std::size_t count) {
            bytes.append(block, count);
            // Stops at the first block that passes the limit, so an oversized document costs at
            // most about one block more memory than the limit.
            return bytes.size() <= limit;
        });
    } catch (const std::ios_base::failure&) {
        KORVO_THROW(ApplicationException(ApplicationErrors::cancelledByUser));
    }
    if (bytes.size() > limit) {
        return boost::none;
    }
    return bytes;
}

}  // namespace

std::unique_ptr<std::istream> FileInfo::toRaw(const FileInfo& info) {
    const fs::path p = tryPath(info.path);
    if (size(p.string(), info.content) == 0) {
        KORVO_THROW(ApplicationException(ApplicationErrors::dataNotFound));
    }
    std::unique_ptr<std::istream> source;
    if (!p.empty()) {
        auto opened = internal::openDocument(p);
        // Checked again although the size was just taken, as the file may have gone in between.
        // The error names the record's own path, not the spelling that was tried on disk.
        internal::requireOpened(opened.status, info.path);
        source = std::move(opened.stream);
    } else {
        // The string stream holds its own copy of the content, so the result may outlive the
        // record.
        source = std::make_unique<std::istringstream>(info.content, std::ios::in | std::ios::binary);
    }
    return converted(info, std::move(source));
}

std::unique_ptr<std::istream> FileInfo::toRaw(const FileInfo& info, std::uint64_t limit) {
    // The limit sits outermost and so counts converted bytes, not stored ones. The checking pass
    // inside toRaw has already covered the whole document by then.
    return internal::convertedStream(toRaw(info), std::make_unique<SizeLimit>(limit));
}

// The bytes come from the kept document; the record contributes only its encoding and format, and
// its path and content are not read.
std::unique_ptr<std::istream> FileInfo::toRaw(const FileInfo& info, const KeptDocument& kept) {
    if (kept.size() == 0) {
        KORVO_THROW(ApplicationException(ApplicationErrors::dataNotFound));
    }
    return converted(info, kept.bytes());
}

std::unique_ptr<std::istream> FileInfo::toRaw(const FileInfo& info, const KeptDocument& kept, std::uint64_t limit) {
    return internal::convertedStream(toRaw(info, kept), std::make_unique<SizeLimit>(limit));
}

// An oversized document is an ordinary empty result here, whereas toRaw with a limit throws
// fileTooLarge.
boost::optional<std::string> FileInfo::readAtMost(const FileInfo& info, std::uint64_t limit) {
    return readUpTo(*toRaw(info), limit);
}

boost::optional<std::string> FileInfo::readAtMost(const FileInfo& info, const KeptDocument& kept, std::uint64_t limit) {
    return readUpTo(*toRaw(info, kept), limit);
}

// An empty result means that the output belongs inline in the record. Otherwise only the last
// extension is replaced: "doc.tar.gz" with ".sig" gives "doc.tar.sig", in the spelling under which
// the input was found.
fs::path FileInfo::outputPath(const FileInfo& templ, const std::string& extension) {
    if (templ.path.empty() || templ.contentEncoding == constant::encoding_temp) {
        return {};
    }
    return tryPath(templ.path).replace_extension(extension);
}

std::unique_ptr<FileInfo> FileInfo::fromRaw(const FileInfo& templ, std::istream& raw, const std::string& extension,
                                            io::ReplaceWatch* watch) {
    std::string encoding = templ.contentEncoding.empty() ? constant::encoding_binary : templ.contentEncoding;
    // The temp encoding asks for inline output even when the record has a path. Its bytes are
    // base64, and the result says so in its own encoding.
    const bool temp = encoding == constant::encoding_temp;
    if (temp) {
        encoding = constant::encoding_base64;
    }
    boost::iostreams::filtering_istream chain;
    if (encoding == constant::encoding_base64) {
        chain.push(iostreams::Filter<base64::converter::Encoder>());
    }
    // The source goes in last, as it completes the chain; reads then pull from it through the
    // encoder. The chain only refers to the stream, so raw must live until the copying is done.
    chain.push(raw);
    // Lets a failed read surface as an exception; otherwise it would look like the end of the data
    // and a truncated output would count as complete.
    chain.exceptions(std::ios::badbit);

    auto result = std::make_unique<FileInfo>();
    // The same condition under which outputPath is empty; the two must change together, or an
    // empty path would reach writeDocument.
    if (templ.path.empty() || temp) {
        try {
            forEachBlock(chain, [&result](const char* block, std::size_t count) {
                result->content.append(block, count);
                return true;
            });
        } catch (const std::ios_base::failure&) {
            KORVO_THROW(ApplicationException(ApplicationErrors::fileCreationError));
        }
    } else {
        // The input is passed along so that it is not overwritten: a "doc.sig" with the extension
        // ".sig" would name itself as output, which is refused with fileCreationError.
        const fs::path input = tryPath(templ.path);
        const fs::path out = outputPath(templ, extension);
        const auto status = internal::writeDocument(out, input, chain, watch);
        if (status != ApplicationErrors::success) {
            ApplicationException e(status);
            exception::setValue(e, out.string());
            KORVO_THROW(e << exception::Path_(out.string()));
        }
        // Built from the record's own path, so the caller gets back the spelling it used even if
        // the file was written under the CP1251 one.
        result->path = fs::path(templ.path).replace_extension(extension).string();
    }
    result->id = templ.id;
    result->name = templ.name;
    result->contentFormat = templ.contentFormat;
    result->contentEncoding = encoding;
    return result;
}

std::unique_ptr<FileInfo> FileInfo::fromRaw(const FileInfo& templ, boost::string_view raw,
                                            const std::string& extension) {
    std::istringstream stream(std::string(raw), std::ios::in | std::ios::binary);
    return fromRaw(templ, stream, extension);
}

void FileInfo::open(const FileInfo& info) {
    // One folder for the whole process, removed when the process exits normally. It has to outlive
    // this call, because the desktop application reads the file after open has returned.
    static QTemporaryDir temporaryDir;
    std::string location;
    if (!info.path.empty()) {
        const fs::path p = tryPath(info.path);
        const auto check = internal::checkShowable(p);
        if (check == internal::DocumentStatus::missing) {
            ApplicationException e(ApplicationErrors::fileNotFound);
            exception::setValue(e, info.path);
            KORVO_THROW(e << exception::Path_(info.path));
        }
        if (check != internal::DocumentStatus::ok) {
            KORVO_THROW(ApplicationException(ApplicationErrors::invalidDataFormat));
        }
        location = info.path;
    } else {
        if (!temporaryDir.isValid()) {
            KORVO_THROW(ApplicationException(ApplicationErrors::fileCreationError));
        }
        const std::string name = internal::safeFileName(displayFileName(info));
        // Tested after safeFileName, so the check applies to the name the file will really have.
        if (internal::runnableName(name)) {
            KORVO_THROW(ApplicationException(ApplicationErrors::invalidDataFormat));
        }
        const std::string file = temporaryDir.path().toUtf8().toStdString() + "/" + name;
        // The bytes as signing reads them, through the same reader; the format is the desktop's to apply.
        FileInfo shown(info.content, {}, info.contentEncoding);
        // Empty content is shown as an empty file; reading it through the record would throw
        // dataNotFound.
        const std::string bytes = info.content.empty() ? std::string() : static_cast<std::string>(shown);
        if (!internal::writePrivateFile(file, bytes)) {
            KORVO_THROW(ApplicationException(ApplicationErrors::fileCreationError));
        }
        location = file;
    }
    // A desktop that starts nothing is only logged, so the caller sees a normal return.
    if (!platform::openWithDesktop(location)) {
        BOOST_LOG_TRIVIAL(warning) << "FileInfo: open: no desktop application started for " << location;
    }
}

FileInfo::operator std::string() const {
    auto in = toRaw(*this);
    in->seekg(0, std::ios::end);
    // The length after conversion, used only to reserve memory. tellg gives -1 on failure, which
    // the test below leaves out, and the loop reads to the end regardless.
    const auto length = in->tellg();
    in->seekg(0, std::ios::beg);
    std::string text;
    if (length > 0) {
        text.reserve(static_cast<std::size_t>(length));
    }
    try {
        forEachBlock(*in, [&text](const char* block, std::size_t count) {
            text.append(block, count);
            return true;
        });
    } catch (const std::ios_base::failure&) {
        KORVO_THROW(ApplicationException(ApplicationErrors::cancelledByUser));
    }
    return text;
}

// Name, encoding and format take no part, so records that differ only in those count as the same
// key in an ordered container.
bool operator<(const FileInfo& a, const FileInfo& b) {
    return std::tie(a.id, a.content, a.path) < std::tie(b.id, b.content, b.path);
}

// Writes the converted document, not the stored form. If `out` is set to throw on errors, its own
// write failure is also reported as cancelledByUser.
std::ostream& operator<<(std::ostream& out, const FileInfo& info) {
    auto in = FileInfo::toRaw(info);
    try {
        forEachBlock(*in, [&out](const char* block, std::size_t count) {
            out.write(block, static_cast<std::streamsize>(count));
            return true;
        });
    } catch (const std::ios_base::failure&) {
        KORVO_THROW(ApplicationException(ApplicationErrors::cancelledByUser));
    }
    return out;
}

// Falls back to the description on any exception and drops what was already written, so the result
// is the full document or its description, and the caller cannot tell which.
std::string to_string(const FileInfo& info) {
    try {
        std::ostringstream out;
        out << info;
        return out.str();
    } catch (...) {
        return describe(info);
    }
}

// Each part begins with a space so that it can follow other text: ` path: "a.txt" name: "b"`.
// Content is left out, and a record with neither path nor name gives an empty string.
std::string describe(const FileInfo& info) {
    std::string description;
    if (!info.path.empty()) {
        description += " path: ";
        escapeInto(description, info.path);
    }
    if (!info.name.empty()) {
        description += " name: ";
        escapeInto(description, info.name);
    }
    return description;
}

// The result may contain separators or control characters when it comes from the name or the
// content, so open passes it through safeFileName before using it as a file name.
std::string displayFileName(const FileInfo& info) {
    if (!info.path.empty()) {
        return fs::path(info.path).filename().string();
    }
    if (!info.name.empty()) {
        return info.name;
    }
    // The "~" is added even when nothing was cut: "abc" gives "abc~". The content is taken as
    // stored, without decoding.
    return info.content.substr(0, displayContentBytes) + "~";
}

namespace exception {

// Uses describe rather than to_string, so reporting an error neither reads the document again nor
// puts its bytes into the message.
void setValue(const Exception& e, const FileInfo& info) {
    setFileInfoValue(e, describe(info));
}

}  // namespace exception

}  // namespace korvo::plugin
