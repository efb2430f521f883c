#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "commands/secret_store.hpp"

namespace corvane {

// The key in one file that only its owner can read or write (0600, in a folder of mode 0700), for a
// desktop with no Secret Service: the key survives a restart without going anywhere others can read.
// Written whole through a temporary file, so a crash leaves the old key or the new one.
std::unique_ptr<SecretStore> make_file_secret_store(std::filesystem::path file);

// The Secret Service when the session has one, else `file`. Asked on every call, so a keyring that
// starts later is used from then on. With a Secret Service the key never touches the file.
std::unique_ptr<SecretStore> make_fallback_secret_store(std::unique_ptr<SecretStore> service,
                                                        std::unique_ptr<SecretStore> file,
                                                        std::function<bool()> service_present);

// Whether the session bus has a Secret Service, running or ready to be started by the bus. False
// without a session bus.
bool secret_service_present();

}  // namespace corvane
