// Loading a plug-in package and finding what it exports.
//
// A package exports its form classes and its instance variables under their
// unit-qualified names: C++ variables in namespaces named after the units
// (uUIReprintTicket::UIReprintTicket). The loader finds such a variable by
// the name the C++ ABI gives it ("_ZN" <length> <unit> <length> <name> "E"),
// so nothing in the package has to register itself or export C names.
//
// A form class is exported beside its instance variable as a class
// reference: a variable of type TFormClass named after the class with
// "Class" appended (uUIReprintTicket::TUIReprintTicketClass), which makes a
// new form of that class with the given owner.
//
// The package's framework libraries (libvkt_*.so) are the ones the shell
// runs on: the dynamic loader maps each once per process, so the shell and
// the package share one broker client, one runtime, one stub registry and
// one message dialog. A package is never unloaded: its code may still be
// referred to by objects and Qt's meta-object tables until the process
// ends.
#pragma once

#include <string>

class TComponent;
class TForm;

// A class reference of a form: makes a new form owned by `owner`.
using TFormClass = TForm* (*)(TComponent* owner);

class TVKTPackage {
 public:
  TVKTPackage() = default;
  TVKTPackage(const TVKTPackage&) = delete;
  TVKTPackage& operator=(const TVKTPackage&) = delete;

  // Loads the package file (dlopen, every symbol resolved now). Raises
  // Exception "无法加载程序包 <file>: <reason>" when it cannot be loaded.
  void Load(const std::string& file);
  bool Loaded() const { return handle_ != nullptr; }
  const std::string& FileName() const { return file_; }

  // The address of the exported variable `name` of unit `unit`. Raises
  // Exception "程序包 <file> 中没有 <unit>.<name>" when it is not exported.
  void* Variable(const std::string& unit, const std::string& name) const;
  // The form class `class_name` of unit `unit` (its class reference).
  TFormClass FormClass(const std::string& unit, const std::string& class_name) const;

  // The loader's handle of the package (for dlsym), or nullptr.
  void* Handle() const { return handle_; }

  // The name the C++ ABI gives a variable `name` in namespace `unit`.
  static std::string SymbolName(const std::string& unit, const std::string& name);

 private:
  void* handle_ = nullptr;
  std::string file_;
};
