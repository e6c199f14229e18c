#include "shell/VKTPackageLoader.h"

#include <dlfcn.h>

#include "platform/rtl/SysUtils.h"

std::string TVKTPackage::SymbolName(const std::string& unit, const std::string& name) {
  return "_ZN" + std::to_string(unit.size()) + unit + std::to_string(name.size()) + name + "E";
}

void TVKTPackage::Load(const std::string& file) {
  // RTLD_LOCAL: the package's own symbols stay its own; the libraries it
  // shares with the shell are already loaded and are used as they are.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Exception("无法加载程序包 " + file + ": " + (why ? why : "未知原因"));
  }
  handle_ = handle;
  file_ = file;
}

void* TVKTPackage::Variable(const std::string& unit, const std::string& name) const {
  void* p = handle_ ? dlsym(handle_, SymbolName(unit, name).c_str()) : nullptr;
  if (p == nullptr) throw Exception("程序包 " + file_ + " 中没有 " + unit + "." + name);
  return p;
}

TFormClass TVKTPackage::FormClass(const std::string& unit, const std::string& class_name) const {
  const auto* ref = static_cast<const TFormClass*>(Variable(unit, class_name + "Class"));
  if (*ref == nullptr) throw Exception("程序包 " + file_ + " 中 " + unit + "." + class_name + " 没有类引用");
  return *ref;
}
