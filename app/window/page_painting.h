#pragma once

// How the web process paints the page's layers. WebKit paints them with Skia on the GPU;
// where the only GL is Mesa's software rasteriser (no GPU device: a virtual machine, a
// remote desktop, Xvfb), that GPU is emulated on the CPU, and Skia's own CPU renderer
// paints the same layers in a fraction of the time (page_bench, import_window_bench).
// WebGL canvases (the viewports) stay on GL either way.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::app::window {

// WebKit's switch to Skia's CPU renderer, read by the web process at its start.
inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

using EnvironmentLookup = std::optional<std::string> (*)(std::string_view name);

// Whether the only GL is Mesa's software rasteriser: `devices` (/dev) holds no GPU render
// node and no NVIDIA device, or Mesa is told to use software (LIBGL_ALWAYS_SOFTWARE, read
// as Mesa reads it).
bool gl_is_software_only(const std::filesystem::path& devices, EnvironmentLookup environment);

// Whether the page should be painted on the CPU: when the GL is software only. A user's
// own choice of the switch stands.
bool should_paint_on_cpu(const std::filesystem::path& devices, EnvironmentLookup environment);

// Sets the switch when should_paint_on_cpu says so. Call it before GTK or WebKit starts a
// thread or a process.
void choose_page_painting();

}  // namespace lumivane::app::window
