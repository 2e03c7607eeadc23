// Resource ids of the program.
#pragma once

#define IDI_PELMAR 128

// Text push buttons: 5 states x 3 pieces of 8 pixels, magenta see-through.
#define IDB_TEXT_BUTTON 219
// The tips bar's two close buttons: 3 images of 17 pixels.
#define IDB_TIPS_CLOSE 262
#define IDB_TIPS_CLOSE_ALT 264

// Dialog backgrounds: 9 pixels wide, 3 pieces of 3 pixels.
#define IDB_BG_MESSAGE 211
#define IDB_BG_WIZARD 224
#define IDB_BG_HELP_TALL 254
#define IDB_BG_MESSAGE2 271
#define IDB_BG_MESSAGE2_ALT 273
#define IDB_BG_HALL_DOWNLOAD 277
#define IDB_BG_SIGN_IN 278
#define IDB_BG_POPUP 279

// Dialog templates.
#define IDD_LOGIN 263

// The download and Wi-Fi windows' templates, and the Wi-Fi guide's hidden picture.
#define IDD_DOWNLOAD_HALL 261
#define IDD_WIFI_STEP 262
#define IDD_WEB_DOWNLOAD 264
#define IDB_WIFI_STEP_PICTURE 268
