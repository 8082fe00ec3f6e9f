/*
 * Copies a sign-in field by field; a field added to the record reaches the copy only once it is
 * assigned here.
 */
#include "app/adapters.hpp"

namespace zt::app {

records::Auth clone_auth(const records::Auth& auth) {
  records::Auth copy;
  copy.access = auth.access;
  copy.refresh = auth.refresh;
  copy.broadcaster_id = auth.broadcaster_id;
  copy.login = auth.login;
  copy.scopes = std::vector<std::string>(auth.scopes.begin(), auth.scopes.end());
  copy.shared = auth.shared;
  return copy;
}

}  // namespace zt::app
