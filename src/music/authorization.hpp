#pragma once

#include <asio/awaitable.hpp>

#include "platform/music_service.hpp"

namespace sonovel {

// Asks the user for permission; a request that could not be made gives the status as it stands.
// Main thread only.
asio::awaitable<AuthorizationStatus> requestAuthorization(Account& account);

// Whether the account may play the catalog. Never asks the user: without authorization the
// subscription is not even looked up; any failure gives false. Main thread only.
asio::awaitable<bool> canPlayCatalog(Account& account);

}  // namespace sonovel
