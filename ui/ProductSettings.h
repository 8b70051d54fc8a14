#pragma once

// Product settings: the addresses and pictures the windows show. Change them
// here and nowhere else. The version comes from the project's version.

#include "Version.h"

namespace tavrin::product {

// Opened in the default browser by the about dialog's picture button.
inline constexpr const char* kDonationUrl = "https://tavrin.example/donate";

// Shown in the about dialog after "please write to ".
inline constexpr const char* kSupportEmail = "help@tavrin.example";

// The pictures, embedded as Qt resources (resources/pictures.qrc).
inline constexpr const char* kXmlDocumentPicture = ":/pictures/xml-document.png"; // main window, Image1; app icon
inline constexpr const char* kBannerPicture = ":/pictures/banner.png";            // about dialog, Image2
inline constexpr const char* kDonatePicture = ":/pictures/donate.png";            // about dialog, BitBtn1

// The caption of the main window, without its version.
inline constexpr const char* kMainCaption = "Tavrin Project Converter";
inline constexpr const char* kVersionText = version::kText; // "V 1.02"

} // namespace tavrin::product
