/*
 * Translates between Mac virtual key codes and X11 keycodes by a fixed list of pairs. The first
 * lookup builds a hash for each direction and a sorted list of the Mac codes, and later calls only
 * read them. The pairs name physical keys and the layout plays no part, so the numbers hold only
 * for a server that uses evdev keycodes.
 */
#include "PemzoPlatform/Keys/X11KeyMap.h"

#include <QHash>

namespace pemzo {

namespace {

struct Pair {
    quint16 mac;
    quint32 x11;
};

// Mac virtual key code, evdev X11 keycode.
constexpr Pair pairs[] = {
    // Letters, digits and punctuation of the ANSI block.
    {0, 38}, {1, 39}, {2, 40}, {3, 41}, {4, 43}, {5, 42}, {6, 52}, {7, 53}, {8, 54}, {9, 55},
    {10, 94}, // the ISO key beside left shift
    {11, 56}, {12, 24}, {13, 25}, {14, 26}, {15, 27}, {16, 29}, {17, 28},
    {18, 10}, {19, 11}, {20, 12}, {21, 13}, {22, 15}, {23, 14}, {24, 21}, {25, 18}, {26, 16},
    {27, 20}, {28, 17}, {29, 19}, {30, 35}, {31, 32}, {32, 30}, {33, 34}, {34, 31}, {35, 33},
    {36, 36}, {37, 46}, {38, 44}, {39, 48}, {40, 45}, {41, 47}, {42, 51}, {43, 59}, {44, 61},
    {45, 57}, {46, 58}, {47, 60}, {48, 23}, {49, 65}, {50, 49}, {51, 22}, {53, 9},
    // Modifiers: Command is Super, Option is Alt.
    {54, 134}, {55, 133}, {56, 50}, {57, 66}, {58, 64}, {59, 37}, {60, 62}, {61, 108}, {62, 105},
    // Keypad.
    {65, 91}, {67, 63}, {69, 86}, {71, 77}, {75, 106}, {76, 104}, {78, 82}, {81, 125},
    {82, 90}, {83, 87}, {84, 88}, {85, 89}, {86, 83}, {87, 84}, {88, 85}, {89, 79}, {91, 80}, {92, 81},
    // Volume.
    {72, 123}, {73, 122}, {74, 121},
    // Function keys.
    {122, 67}, {120, 68}, {99, 69}, {118, 70}, {96, 71}, {97, 72}, {98, 73}, {100, 74}, {101, 75},
    {109, 76}, {103, 95}, {111, 96}, {105, 191}, {107, 192}, {113, 193}, {106, 194}, {64, 195},
    {79, 196}, {80, 197}, {90, 198},
    // JIS keys.
    {93, 132}, {94, 97}, {95, 129}, {102, 131}, {104, 130},
    // Navigation; the Mac's Help key sits where Insert is.
    {110, 135}, {114, 118}, {115, 110}, {116, 112}, {117, 119}, {119, 115}, {121, 117},
    {123, 113}, {124, 114}, {125, 116}, {126, 111},
};

// Both hashes come from the same list, so translating a listed key there and back gives the same
// code. This needs each number to appear once in its column: a repeated one would overwrite the
// earlier hash entry and, for a Mac code, stand twice in the list.
struct Tables {
    QHash<quint16, quint32> toX11;
    QHash<quint32, quint16> toMac;
    QList<quint16> codes;
    Tables()
    {
        for (const Pair& pair : pairs) {
            toX11.insert(pair.mac, pair.x11);
            toMac.insert(pair.x11, pair.mac);
            codes.append(pair.mac);
        }
        // The pairs are grouped by kind of key, not by number, so the codes need sorting to come
        // out ascending.
        std::sort(codes.begin(), codes.end());
    }
};

const Tables& tables()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const Tables built;
    return built;
}

} // namespace

std::optional<quint32> X11KeyMap::x11Keycode(quint16 macKeyCode)
{
    // Mac code 53 gives 9, while 52 is not listed and gives an empty optional.
    const auto it = tables().toX11.constFind(macKeyCode);
    if (it == tables().toX11.cend())
        return std::nullopt;
    return *it;
}

std::optional<quint16> X11KeyMap::macKeyCode(quint32 x11Keycode)
{
    // Keycode 38 gives Mac code 0, a real key, so callers must test the optional itself and not
    // compare its value with 0.
    const auto it = tables().toMac.constFind(x11Keycode);
    if (it == tables().toMac.cend())
        return std::nullopt;
    return *it;
}

QList<quint16> X11KeyMap::macKeyCodes()
{
    return tables().codes;
}

} // namespace pemzo
