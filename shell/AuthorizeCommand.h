#pragma once
// `Brisklane --authorize`: the one-time sign-in of the station's mail account with its provider
// (OAuth 2.0 device authorization), run from a terminal, without a window. It reads the [OAuth2]
// section of Brisklane.ini beside the program, prints the address to open and the code to enter,
// waits for the user to confirm, and saves the refresh token in the token file. The program's exit
// code says how it ended (signin::AuthorizeOutcome: 0 saved, 1 settings or refusal, 2 access denied,
// 3 code expired, 4 no connection).
namespace bl::shell {

// Whether the command line asks for the sign-in.
bool asksToAuthorize(int argc, char** argv);

// Runs the sign-in and returns the program's exit code. Call before any application object exists:
// it makes its own, without a window, so it runs on a station without a screen.
int runAuthorizeCommand(int argc, char** argv);

}  // namespace bl::shell
