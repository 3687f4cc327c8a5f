/*
 * Fills the map from key code to printed text that the keyboard answers from, so each key starts
 * with a US character that a test can then replace or clear.
 */
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

namespace pemzo {

MemoryKeyboard::MemoryKeyboard()
{
    // The US layout's unshifted characters by Mac key code.
    static const struct {
        quint16 code;
        char text;
    } us[] = {
        {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'},
        {9, 'v'}, {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'},
        {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {24, '='}, {25, '9'},
        {26, '7'}, {27, '-'}, {28, '8'}, {29, '0'}, {30, ']'}, {31, 'o'}, {32, 'u'}, {33, '['},
        {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'}, {42, '\\'},
        {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'}, {47, '.'}, {50, '`'},
        {65, '.'}, {67, '*'}, {69, '+'}, {75, '/'}, {78, '-'}, {81, '='}, {82, '0'}, {83, '1'},
        {84, '2'}, {85, '3'}, {86, '4'}, {87, '5'}, {88, '6'}, {89, '7'}, {91, '8'}, {92, '9'},
    };
    // Main and keypad keys may print the same text, as codes 18 and 83 both give "1". A code not
    // listed here has no entry, so keyText returns an empty string for it.
    for (const auto& key : us)
        m_texts.insert(key.code, QString(QChar(char16_t(key.text))));
}

} // namespace pemzo
