// macOS: Application Support, the workspace's running applications, /usr/bin/open, CommonCrypto.
// Written from Apple's public documentation against libSystem alone, so that starting the hook
// loads no framework: AppKit is loaded, and the Objective-C runtime reached, only when a prompt is
// delivered and the running applications are asked for.
#include <CommonCrypto/CommonDigest.h>
#include <dlfcn.h>
#include <libproc.h>
#include <limits.h>
#include <mach-o/dyld.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::platform {

namespace {

// The runtime's C functions, found by name (there is no libobjc to link against here). An
// Objective-C object, class or selector is an opaque pointer to this code.
using Object = void*;
struct ObjcRuntime {
  Object (*getClass)(const char* name) = nullptr;
  Object (*selector)(const char* name) = nullptr;
  void* (*poolPush)() = nullptr;
  void (*poolPop)(void* pool) = nullptr;
  void* send = nullptr;  // objc_msgSend, called through a pointer of each message's exact type
};

bool loadAppKit(ObjcRuntime& rt) {
  if (::dlopen("/System/Library/Frameworks/AppKit.framework/AppKit", RTLD_LAZY) == nullptr) {
    return false;
  }
  void* objc = ::dlopen("/usr/lib/libobjc.A.dylib", RTLD_LAZY);
  if (objc == nullptr) return false;
  rt.getClass = reinterpret_cast<Object (*)(const char*)>(::dlsym(objc, "objc_getClass"));
  rt.selector = reinterpret_cast<Object (*)(const char*)>(::dlsym(objc, "sel_registerName"));
  rt.poolPush = reinterpret_cast<void* (*)()>(::dlsym(objc, "objc_autoreleasePoolPush"));
  rt.poolPop = reinterpret_cast<void (*)(void*)>(::dlsym(objc, "objc_autoreleasePoolPop"));
  rt.send = ::dlsym(objc, "objc_msgSend");
  return rt.getClass != nullptr && rt.selector != nullptr && rt.poolPush != nullptr &&
         rt.poolPop != nullptr && rt.send != nullptr;
}

}  // namespace

namespace {

bool processInfo(int pid, struct kinfo_proc& info) {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  size_t size = sizeof info;
  return ::sysctl(name, 4, &info, &size, nullptr, 0) == 0 && size == sizeof info;
}

}  // namespace

int parentOf(int pid) {
  struct kinfo_proc info {};
  return processInfo(pid, info) ? static_cast<int>(info.kp_eproc.e_ppid) : 0;
}

std::string processName(int pid) {
  struct kinfo_proc info {};
  return processInfo(pid, info) ? std::string(info.kp_proc.p_comm) : std::string();
}

std::string executableName(int pid) {
  char buf[PROC_PIDPATHINFO_MAXSIZE];
  int n = ::proc_pidpath(pid, buf, sizeof buf);
  if (n <= 0) return processName(pid);
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

std::string bootId() {
  char uuid[64] = {};
  size_t size = sizeof uuid - 1;
  if (::sysctlbyname("kern.bootsessionuuid", uuid, &size, nullptr, 0) != 0) return "";
  return uuid;
}

std::string accountHomeDirectory() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

std::string executablePath() {
  char path[PATH_MAX];
  uint32_t size = sizeof path;
  if (::_NSGetExecutablePath(path, &size) != 0) return {};
  char real[PATH_MAX];
  return ::realpath(path, real) != nullptr ? std::string(real) : std::string(path);
}

std::string applicationDataDirectory() {
  // The user domain's Application Support folder, where Apple's documentation puts it.
  std::string home = homeDirectory();
  if (home.empty()) return {};
  return joinPath(home, "Library/Application Support");
}

bool isApplicationRunning(const std::vector<std::string>& ids, const std::string& /*procRoot*/,
                          const std::string& /*cgroupRoot*/) {
  ObjcRuntime rt;
  if (!loadAppKit(rt)) return false;
  // [[NSWorkspace sharedWorkspace] runningApplications], each one's bundleIdentifier.
  auto send = reinterpret_cast<Object (*)(Object, Object)>(rt.send);
  auto sendCount = reinterpret_cast<unsigned long (*)(Object, Object)>(rt.send);
  auto sendIndex = reinterpret_cast<Object (*)(Object, Object, unsigned long)>(rt.send);
  auto sendText = reinterpret_cast<const char* (*)(Object, Object)>(rt.send);
  Object workspaceClass = rt.getClass("NSWorkspace");
  if (workspaceClass == nullptr) return false;
  void* pool = rt.poolPush();
  bool running = false;
  Object workspace = send(workspaceClass, rt.selector("sharedWorkspace"));
  Object apps =
      workspace != nullptr ? send(workspace, rt.selector("runningApplications")) : nullptr;
  unsigned long count = apps != nullptr ? sendCount(apps, rt.selector("count")) : 0;
  for (unsigned long i = 0; i < count && !running; ++i) {
    Object app = sendIndex(apps, rt.selector("objectAtIndex:"), i);
    Object bundle = app != nullptr ? send(app, rt.selector("bundleIdentifier")) : nullptr;
    const char* text = bundle != nullptr ? sendText(bundle, rt.selector("UTF8String")) : nullptr;
    if (text == nullptr) continue;
    for (const auto& id : ids) running = running || id == text;
  }
  rt.poolPop(pool);
  return running;
}

ApplicationPresence applicationPresence(const std::vector<std::string>& ids) {
  ObjcRuntime rt;
  if (!loadAppKit(rt)) return {false, "AppKit cannot be loaded"};
  // [[NSWorkspace sharedWorkspace] URLForApplicationWithBundleIdentifier:id] for each identity.
  auto send = reinterpret_cast<Object (*)(Object, Object)>(rt.send);
  auto sendText = reinterpret_cast<Object (*)(Object, Object, const char*)>(rt.send);
  auto sendObject = reinterpret_cast<Object (*)(Object, Object, Object)>(rt.send);
  Object workspaceClass = rt.getClass("NSWorkspace");
  Object stringClass = rt.getClass("NSString");
  if (workspaceClass == nullptr || stringClass == nullptr) return {false, "no workspace"};
  void* pool = rt.poolPush();
  bool found = false;
  Object workspace = send(workspaceClass, rt.selector("sharedWorkspace"));
  for (const auto& id : ids) {
    Object name = sendText(stringClass, rt.selector("stringWithUTF8String:"), id.c_str());
    if (workspace == nullptr || name == nullptr) continue;
    found = found || sendObject(workspace, rt.selector("URLForApplicationWithBundleIdentifier:"),
                                name) != nullptr;
  }
  rt.poolPop(pool);
  if (found) return {true, ""};
  std::string names;
  for (const auto& id : ids) names += (names.empty() ? "" : " or ") + id;
  return {false, "no application bundle " + names};
}

const char* urlOpenerPath() { return "/usr/bin/open"; }

std::string md5Hex(std::string_view data) {
  unsigned char digest[CC_MD5_DIGEST_LENGTH];
  // MD5 names the directory flag files (a format other programs share), not a secret.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  CC_MD5(data.data(), static_cast<CC_LONG>(data.size()), digest);
#pragma clang diagnostic pop
  return hexDigits(digest, CC_MD5_DIGEST_LENGTH);
}

std::string sha256Of(std::initializer_list<std::string_view> parts) {
  CC_SHA256_CTX ctx;
  CC_SHA256_Init(&ctx);
  for (std::string_view part : parts) {
    CC_SHA256_Update(&ctx, part.data(), static_cast<CC_LONG>(part.size()));
  }
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256_Final(digest, &ctx);
  return std::string(reinterpret_cast<const char*>(digest), CC_SHA256_DIGEST_LENGTH);
}

}  // namespace voxbell::platform
