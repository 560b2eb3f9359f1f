#pragma once

#include "shared/platform.h"

// Names of the system's folders and files, joined to the data folder, the executable's folder or the resources folder.
namespace korvo::plugin::constant {

// Folders below the per-user data folder.
inline constexpr const wchar_t* logDir = L"./logs";
inline constexpr const wchar_t* tempDir = L"./data";
inline constexpr const wchar_t* dumpDir = L"./dumps";

// Files in the per-user data folder.
inline constexpr const char* userConfigFile = "config.json.user";
inline constexpr const char* userStyleFile = "style.css.user";
inline constexpr const char* databaseFile = "./csr.db";

// Folders and files beside the executable.
inline constexpr const wchar_t* modulesDir = L"./modules";
inline constexpr const wchar_t* cacheFile = L"./.cache";
inline constexpr const wchar_t* cryptoProResourceDyLib = platform::cryptoProLibraryName;
inline constexpr const char* registerESmartFile = "register_esmart.bat";
inline constexpr const char* rejectESmartFile = "reject_esmart.ini";
inline constexpr const char* userLocalizationFile = "localization.qm";
// Development tree: three folders above the executable's folder.
inline constexpr const wchar_t* tokenDir = L"../../../tokens";
inline constexpr const char* defaultLocalizationFile = "../../../localization/localization.qm";

// Resources folder beside the executable's folder, and the defaults it holds.
inline constexpr const wchar_t* macosResourcesDir = L"./Resources";
inline constexpr const char* defaultConfigFile = "config.json";
inline constexpr const char* defaultStyleFile = "style.css";

// Token libraries and their resource folders.
inline constexpr const wchar_t* rutokenResourceDylib = L"./rtpkcs11ecp.framework/rtpkcs11ecp";
inline constexpr const wchar_t* jacartaResourceDylib = L"./jcPKCS11-2.dl";
inline constexpr const wchar_t* esmartResourceDylib = L"./libisbc_pkcs11_main.dylib";
inline constexpr const wchar_t* rutokenResourceDirMac = L"rutoken/resource/mac/all_archs";
inline constexpr const wchar_t* jacartaResourceDirMac = L"jacarta/resource/mac/all_archs";
inline constexpr const wchar_t* esmartResourceDirMacX86_64 = L"esmart/resource/mac/X86_64";

// Per-user data folder below HOME, and the launch agents.
inline constexpr const char* applicationSupportDir = "./Library/Application Support";
inline constexpr const char* launchAgentsDir = "/Library/LaunchAgents";
inline constexpr const char* korvoLaunchAgent = "korvo.plugin.plist";
inline constexpr const char* tavrinLaunchAgent = "tavrin.plugin.plist";
inline constexpr const char* system32Dir = "/usr/local";
// The default configuration in the host's Qt resources.
inline constexpr const char* resourceConfigFile = ":/korvo_plugin/config.json";

}  // namespace korvo::plugin::constant
