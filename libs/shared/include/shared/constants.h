#pragma once

#include "shared/config.h"
#include "shared/message.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace korvo::plugin::constant {

// The built-in configuration of the core: its category is the plug-in interface id, its version the application's.
extern const format::Config sessionConfig;
// The template every reply starts from.
extern const format::Message message;

// Extensions of documents shown as a picture preview, and of pictures played as animations.
extern const std::set<std::string, std::less<>> image_file_extensions;
extern const std::set<std::string, std::less<>> movie_file_extensions;
// Lower-case extension with its dot (or the empty text) to the resource path of its icon.
extern const std::map<std::string, std::string, std::less<>> file_extension_icons;

// Separators of the lists inside request texts: between values, and between a name and its value.
inline constexpr char value_separator = ';';
inline constexpr char kv_separator = '=';

// RFC 7468 boundaries of the PEM texts the crypto code reads.
inline constexpr char pem_certificate_prefix[] = "-----BEGIN CERTIFICATE-----";
inline constexpr char pem_certificate_suffix[] = "-----END CERTIFICATE-----";
inline constexpr char pem_certificate_request_prefix[] = "-----BEGIN CERTIFICATE REQUEST-----";
inline constexpr char pem_certificate_request_suffix[] = "-----END CERTIFICATE REQUEST-----";
inline constexpr char pem_certificate_pkey_prefix[] = "-----BEGIN PUBLIC KEY-----";
inline constexpr char pem_certificate_pkey_suffix[] = "-----END PUBLIC KEY-----";

inline constexpr char none[] = "[]";
inline constexpr char ws[] = "ws";
inline constexpr char meta_category_protocol[] = "protocol";
inline constexpr char meta_category_message_content[] = "messageContent";
inline constexpr char meta_category_message_log[] = "messageLog";

inline constexpr char aviExtension[] = ".avi";
inline constexpr char bmpExtension[] = ".bmp";
inline constexpr char cerExtension[] = ".cer";
inline constexpr char crtExtension[] = ".crt";
inline constexpr char csrExtension[] = ".csr";
inline constexpr char csvExtension[] = ".csv";
inline constexpr char docExtension[] = ".doc";
inline constexpr char docxExtension[] = ".docx";
inline constexpr char docmExtension[] = ".docm";
inline constexpr char exeExtension[] = ".exe";
inline constexpr char flvExtension[] = ".flv";
inline constexpr char gifExtension[] = ".gif";
inline constexpr char htmExtension[] = ".htm";
inline constexpr char htmlExtension[] = ".html";
inline constexpr char jpgExtension[] = ".jpg";
inline constexpr char jpegExtension[] = ".jpeg";
inline constexpr char jpeExtension[] = ".jpe";
inline constexpr char jfifExtension[] = ".jfif";
inline constexpr char keyExtension[] = ".key";
inline constexpr char mkvExtension[] = ".mkv";
inline constexpr char movExtension[] = ".mov";
inline constexpr char mp4Extension[] = ".mp4";
inline constexpr char mpgExtension[] = ".mpg";
inline constexpr char odsExtension[] = ".ods";
inline constexpr char pcxExtension[] = ".pcx";
inline constexpr char pdfExtension[] = ".pdf";
inline constexpr char pngExtension[] = ".png";
inline constexpr char ppsExtension[] = ".pps";
inline constexpr char ppsxExtension[] = ".ppsx";
inline constexpr char pptExtension[] = ".ppt";
inline constexpr char pptxExtension[] = ".pptx";
inline constexpr char pptmExtension[] = ".pptm";
inline constexpr char rarExtension[] = ".rar";
inline constexpr char rtfExtension[] = ".rtf";
inline constexpr char runExtension[] = ".run";
inline constexpr char sigExtension[] = ".sig";
inline constexpr char tgzExtension[] = ".tgz";
inline constexpr char tifExtension[] = ".tif";
inline constexpr char tiffExtension[] = ".tiff";
inline constexpr char txtExtension[] = ".txt";
inline constexpr char xlsExtension[] = ".xls";
inline constexpr char xlsxExtension[] = ".xlsx";
inline constexpr char xlsmExtension[] = ".xlsm";
inline constexpr char xmlExtension[] = ".xml";
inline constexpr char zipExtension[] = ".zip";
inline constexpr char p7sExtension[] = ".p7s";
// Put in front of a signed XML file's own extension.
inline constexpr char xmldsigExtension[] = ".sgn";
inline constexpr char unwExtension[] = ".unw";

}  // namespace korvo::plugin::constant
