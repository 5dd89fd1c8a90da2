/*
 * Turns JSON values from the theme API into plain structs. Each decoder wraps its value in a
 * JsonRecord, whose calls fill the struct's fields by member name; nested objects and lists go
 * through callbacks that write into the struct being built. decodeStoreInfo hands each theme to
 * decodeTheme, so a theme is read the same way alone or in a list.
 */
#include "api/records.h"

namespace mw {

ThemeInfo decodeTheme(const Json& v) {
    ThemeInfo t;
    JsonRecord r(v, "theme");
    r.text("id", t.ID);
    r.text("name", t.Name);
    r.text("role", t.Role);
    r.text("license", t.License);
    r.boolean("editable", t.Editable);
    r.boolean("publishable", t.Publishable);
    r.text("updated_at", t.UpdatedAt);
    r.text("preview_url", t.PreviewURL);
    // Package is set only in this callback: an empty object gives a PackageInfo with empty
    // strings, while a missing one leaves the optional unset.
    r.object("package", [&](const Json& p) {
        PackageInfo pkg;
        JsonRecord pr(p, "package");
        pr.text("handle", pkg.Handle);
        pr.text("version", pkg.Version);
        t.Package = pkg;
    });
    return t;
}

RemoteFile decodeRemoteFile(const Json& v) {
    RemoteFile f;
    JsonRecord r(v, "file");
    r.text("path", f.Path);
    r.text("checksum", f.Checksum);
    r.integer("size", f.Size);
    r.boolean("binary", f.Binary);
    return f;
}

StoreInfo decodeStoreInfo(const Json& v) {
    StoreInfo s;
    JsonRecord r(v, "answer");
    r.object("store", [&](const Json& o) {
        JsonRecord sr(o, "store");
        sr.text("name", s.Store.Name);
        sr.text("handle", s.Store.Handle);
        sr.text("url", s.Store.URL);
    });
    r.object("token", [&](const Json& o) { JsonRecord(o, "token").text("name", s.Token.Name); });
    r.list("themes", [&](const Json& t) { s.Themes.push_back(decodeTheme(t)); });
    return s;
}

Problem decodeProblem(const Json& v) {
    Problem p;
    JsonRecord r(v, "problem");
    r.text("path", p.Path);
    r.text("level", p.Level);
    r.text("message", p.Message);
    return p;
}

}  // namespace mw
