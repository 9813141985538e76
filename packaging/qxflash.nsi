; The Windows installer of qxflash: installs qxflash-gui.exe and qxflash.exe for all users under
; Program Files\Orvo\qxflash, a Start-menu entry, and an uninstaller registered in Add/Remove
; Programs. The folder is fixed (no folder page, and /D= is overridden): Program Files is writable
; by administrators only, so no one else can put a DLL or a program beside the installed ones. It shows the MIT licence and installs it beside the programs as LICENSE.txt.
; FTD2XX.DLL is not shipped: it comes with FTDI's driver, which the user installs.
;
; Built by the qxflash_installer target, which defines VERSION, VERSION4, GUI_EXE, CLI_EXE,
; LICENSE_TXT, OUTFILE and, when the build has them, ICON and SIGN_COMMAND.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT_NAME "Orvo MADI-QX Flash Programmer"
!define PUBLISHER "Orvo"
!define SETTINGS_KEY "Software\Orvo\qxflash"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qxflash"
!define MENU_FOLDER "$SMPROGRAMS\Orvo"
!define MENU_LINK "${MENU_FOLDER}\${PRODUCT_NAME}.lnk"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orvo\qxflash"
RequestExecutionLevel admin
; The installer carries no file dates, so that two builds of one commit give the same bytes.
SetDateSave off
; A release build signs the uninstaller, which the installer writes out at install time, before it
; is packed (the installer itself is signed once it is built).
!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"'
!endif
BrandingText "qxflash ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "qxflash"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 The qxflash developers, MIT licence"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_FINISHPAGE_RUN "$INSTDIR\qxflash-gui.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start the ${PRODUCT_NAME}"
; The MIT licence asks nothing of the user who installs: the page informs, with a Next button.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "qxflash is free software under the MIT licence. A copy is installed as LICENSE.txt."

!insertmacro MUI_PAGE_LICENSE "${LICENSE_TXT}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $INSTDIR "$PROGRAMFILES64\Orvo\qxflash"
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "qxflash" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=qxflash-gui.exe" "${GUI_EXE}"
  File "/oname=qxflash.exe" "${CLI_EXE}"
  File "/oname=LICENSE.txt" "${LICENSE_TXT}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_LINK}" "$INSTDIR\qxflash-gui.exe" "" "$INSTDIR\qxflash-gui.exe" 0

  WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qxflash-gui.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The programs talk to the device through FTDI's driver; say so when it is not installed.
  IfFileExists "$SYSDIR\FTD2XX.DLL" driver_found
    MessageBox MB_ICONINFORMATION|MB_OK "The ${PRODUCT_NAME} needs FTDI's D2XX driver (FTD2XX.DLL).$\r$\nPlease install the FTDI driver before you connect the MADI-QX." /SD IDOK
  driver_found:
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\qxflash-gui.exe"
  Delete "$INSTDIR\qxflash.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The Orvo folders go only when nothing else of Orvo's is left in them.
  RMDir "$PROGRAMFILES64\Orvo"
  Delete "${MENU_LINK}"
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Orvo"
SectionEnd
