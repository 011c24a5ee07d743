/*
 * Splits a path at its last backslash, slash or colon to get the file name, takes the part of that
 * name before or after its last dot, and gives the running executable's path.
 */
#include "platform/kit/files.h"

#include "platform/os/process.h"

namespace {

std::string NamePart(const std::string& cPath) {
    size_t cut = cPath.find_last_of("\\/:");
    return cut == std::string::npos ? cPath : cPath.substr(cut + 1);
}

}  // namespace

std::string GETMODULEFILENAME(long) { return kolu::os::ExecutablePath(); }

std::string CFILENOEXT(const std::string& cPath) {
    std::string name = NamePart(cPath);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CFILEEXT(const std::string& cPath) {
    std::string name = NamePart(cPath);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
