// Names of Telnet options as the event log shows them.
#include "backends/telnet.h"

namespace {
struct OptionName {
    int code;
    // Points at a string literal, so it stays valid for the whole run and nobody frees it.
    const char *name;
};

// The codes have gaps (28 is followed by 30, 49 by 138), so a row's position is not its code:
// index 29 holds code 30. Each row therefore carries its own code, and rows may be added in any
// order.
constexpr OptionName option_names[] = {
    {0, "BINARY"},          {1, "ECHO"},          {2, "RCP"},
    {3, "SGA"},             {4, "NAMS"},          {5, "STATUS"},
    {6, "TM"},              {7, "RCTE"},          {8, "NAOL"},
    {9, "NAOP"},            {10, "NAOCRD"},       {11, "NAOHTS"},
    {12, "NAOHTD"},         {13, "NAOFFD"},       {14, "NAOVTS"},
    {15, "NAOVTD"},         {16, "NAOLFD"},       {17, "XASCII"},
    {18, "LOGOUT"},         {19, "BM"},           {20, "DET"},
    {21, "SUPDUP"},         {22, "SUPDUPOUTPUT"}, {23, "SNDLOC"},
    {24, "TTYPE"},          {25, "EOR"},          {26, "TUID"},
    {27, "OUTMRK"},         {28, "TTYLOC"},       {30, "X3PAD"},
    {31, "NAWS"},           {32, "TSPEED"},       {33, "LFLOW"},
    {34, "LINEMODE"},       {35, "XDISPLOC"},     {36, "OLD_ENVIRON"},
    {37, "AUTHENTICATION"}, {38, "ENCRYPT"},      {39, "NEW_ENVIRON"},
    {40, "TN3270E"},        {41, "XAUTH"},        {42, "CHARSET"},
    {43, "RSP"},            {44, "COM_PORT_OPTION"}, {45, "SLE"},
    {46, "STARTTLS"},       {47, "KERMIT"},       {48, "SEND_URL"},
    {49, "FORWARD_X"},      {138, "PRAGMA_LOGON"}, {139, "SSPI_LOGON"},
    {140, "PRAGMA_HEARTBEAT"}, {255, "EXOPL"},
};
}  // namespace

const char *telnet_option_name(int code) {
    // The first match wins, so a second row with the same code would never be reached.
    for (const OptionName &n : option_names)
        if (n.code == code)
            return n.name;
    // Code 29 or a negative one ends up here; callers get a printable string, never null.
    return "<unknown>";
}
