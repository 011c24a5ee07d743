// The resource table: every file under resources/ is linked into the program (see
// resources/resources.cmake) and registered here by its upper-cased name without extension.
#include "platform/kit/resources.h"

#include <QImage>

#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"

extern "C" void kolu_register_resources();  // generated

namespace kolu::kit {

namespace {
std::vector<Resource>& Table() {
    static std::vector<Resource> table;
    return table;
}
std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = char(std::toupper((unsigned char)c));
    return u;
}
void Load() {
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        kolu_register_resources();
    }
}
}  // namespace

void AddResource(std::string name, std::string ext, std::string_view data) {
    Table().push_back(Resource{Upper(name), Upper(ext), data});
}

const Resource* FindResource(std::string_view cName, std::string_view cExt) {
    Load();
    std::string n = Upper(cName), e = Upper(cExt);
    // The last registered wins, so a test can replace a resource.
    for (auto it = Table().rbegin(); it != Table().rend(); ++it)
        if (it->name == n && (e.empty() || it->ext == e)) return &*it;
    return nullptr;
}

const std::vector<Resource>& AllResources() {
    Load();
    return Table();
}

}  // namespace kolu::kit

using namespace kolu::kit;

HBITMAP LoadBitmap(const std::string& cName) {
    EnsureApp();
    const Resource* r = FindResource(cName, "BMP");
    if (!r) r = FindResource(cName, "PNG");
    if (!r) r = FindResource(cName);
    if (!r) return 0;
    QImage img;
    if (!img.loadFromData(reinterpret_cast<const uchar*>(r->data.data()), int(r->data.size()))) return 0;
    return BitmapFromImage(img);
}
HBITMAP LOADBITMAP(const std::string& cName) { return LoadBitmap(cName); }
HBITMAP PALBMPLOAD(const std::string& cName) { return LoadBitmap(cName); }
