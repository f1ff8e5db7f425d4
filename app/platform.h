#pragma once
// Stand-ins for the desktop services the window asks the operating system
// for: the taskbar identity, the user's app-theme setting, opening a file or
// web address with its default application, and the standard streams. On
// this platform there is no taskbar identity call and no registry, so those
// answer "not offered" and "nothing"; tests replace the registry reader to
// give the theme query any answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// Sets the process's explicit application identity when the system offers
// such a call; answers whether it did.
bool set_app_identity(std::string_view identity);

// Any standard stream (input, output, error) the process was started
// without is opened on the null device, so writes to it vanish silently.
void ensure_standard_streams();

// A value read from the current user's registry: an integer or a text.
using RegistryValue = std::variant<std::int64_t, std::string>;
using RegistryReader = std::function<std::optional<RegistryValue>(std::string_view key, std::string_view name)>;

// Reads value `name` of the current user's key `key`; nothing when the key
// or value is missing or the platform has no registry.
std::optional<RegistryValue> read_user_registry(std::string_view key, std::string_view name);

// Replaces the reader behind read_user_registry; an empty function restores
// the platform's own.
void set_registry_reader(RegistryReader reader);

// Hands `target` (a file path or a web address) to the desktop's opener
// without waiting for the application it starts. Answers the system's error
// text when the opener could not be started, nothing on success.
std::optional<std::string> shell_open(const std::string& target);

}  // namespace platform
