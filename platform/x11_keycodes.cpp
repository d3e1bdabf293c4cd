// X keycodes are evdev codes plus 8, so they name physical positions like the macOS key codes do.
#include <array>

#include "platform/key_source_x11.h"

namespace orvalo::platform {
namespace {

using nimbo_keys::Key;

struct Entry {
  unsigned keycode;
  Key key;
};

constexpr Entry kEntries[] = {
    {9, Key::Escape},      {10, Key::Num1},          {11, Key::Num2},          {12, Key::Num3},
    {13, Key::Num4},       {14, Key::Num5},          {15, Key::Num6},          {16, Key::Num7},
    {17, Key::Num8},       {18, Key::Num9},          {19, Key::Num0},          {20, Key::Minus},
    {21, Key::Equal},      {22, Key::Delete},        {23, Key::Tab},           {24, Key::Q},
    {25, Key::W},          {26, Key::E},             {27, Key::R},             {28, Key::T},
    {29, Key::Y},          {30, Key::U},             {31, Key::I},             {32, Key::O},
    {33, Key::P},          {34, Key::LeftBracket},   {35, Key::RightBracket},  {36, Key::Return},
    {38, Key::A},          {39, Key::S},             {40, Key::D},             {41, Key::F},
    {42, Key::G},          {43, Key::H},             {44, Key::J},             {45, Key::K},
    {46, Key::L},          {47, Key::Semicolon},     {48, Key::Quote},         {49, Key::Grave},
    {51, Key::Backslash},  {52, Key::Z},             {53, Key::X},             {54, Key::C},
    {55, Key::V},          {56, Key::B},             {57, Key::N},             {58, Key::M},
    {59, Key::Comma},      {60, Key::Period},        {61, Key::Slash},         {63, Key::KeypadMultiply},
    {65, Key::Space},      {66, Key::CapsLock},      {67, Key::F1},            {68, Key::F2},
    {69, Key::F3},         {70, Key::F4},            {71, Key::F5},            {72, Key::F6},
    {73, Key::F7},         {74, Key::F8},            {75, Key::F9},            {76, Key::F10},
    {77, Key::NumLock},    {78, Key::ScrollLock},    {79, Key::Keypad7},       {80, Key::Keypad8},
    {81, Key::Keypad9},    {82, Key::KeypadMinus},   {83, Key::Keypad4},       {84, Key::Keypad5},
    {85, Key::Keypad6},    {86, Key::KeypadPlus},    {87, Key::Keypad1},       {88, Key::Keypad2},
    {89, Key::Keypad3},    {90, Key::Keypad0},       {91, Key::KeypadDecimal}, {94, Key::Section},
    {95, Key::F11},        {96, Key::F12},           {97, Key::JisUnderscore}, {100, Key::JisKana},
    {102, Key::JisEisu},   {103, Key::KeypadComma},  {104, Key::KeypadEnter},  {106, Key::KeypadDivide},
    {110, Key::Home},      {111, Key::UpArrow},      {112, Key::PageUp},       {113, Key::LeftArrow},
    {114, Key::RightArrow}, {115, Key::End},         {116, Key::DownArrow},    {117, Key::PageDown},
    {118, Key::Insert},    {119, Key::ForwardDelete}, {125, Key::KeypadEquals}, {129, Key::KeypadComma},
    {130, Key::JisKana},   {131, Key::JisEisu},      {132, Key::JisYen},       {191, Key::F13},
    {192, Key::F14},       {193, Key::F15},          {194, Key::F16},          {195, Key::F17},
    {196, Key::F18},       {197, Key::F19},          {198, Key::F20},
};

}  // namespace

std::optional<Key> x11_keycode_to_key(unsigned keycode) {
  for (const auto& e : kEntries) {
    if (e.keycode == keycode) return e.key;
  }
  return std::nullopt;
}

std::vector<unsigned> x11_keycodes_for(Key key) {
  std::vector<unsigned> out;
  for (const auto& e : kEntries) {
    if (e.key == key) out.push_back(e.keycode);
  }
  return out;
}

}  // namespace orvalo::platform
