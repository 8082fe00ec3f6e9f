#include "codec/records/descriptors.hpp"

namespace zt::records {

json::Value auth_to_value(const Auth& a) {
  json::Value v = json::Value::object();
  v.set("access", a.access);
  v.set("refresh", a.refresh);
  v.set("broadcaster_id", a.broadcaster_id);
  v.set("login", a.login);
  json::Array scopes;
  scopes.reserve(a.scopes.size());
  for (const auto& s : a.scopes) scopes.emplace_back(s);
  v.set("scopes", std::move(scopes));
  v.set("shared", a.shared);
  return v;
}

json::Value auth_to_stored_value(const Auth& a) {
  return auth_stored_value_for(a, Audience::file);
}

json::Value auth_stored_value_for(const Auth& a, Audience audience) {
  json::Value v = auth_to_value(a);
  // A shared sign-in lives in the keyring, so the file keeps no copy; and a page never sees the
  // tokens at all, whatever `shared` says.
  if (a.shared || audience == Audience::page) {
    v.set("access", "");
    v.set("refresh", "");
  }
  return v;
}

}  // namespace zt::records
