/* Control and resource identifiers of the Win32 window. The resource script, the window and the
   black-box test under Wine all use these numbers, so they never change between releases. */
#ifndef QXFLASH_IDS_H
#define QXFLASH_IDS_H

#define IDC_BTN_START 101
#define IDC_BTN_CONT 102
#define IDC_BTN_STOP 103
#define IDC_MEMO1 110
#define IDC_PANEL1 201
#define IDC_PANEL2 202
#define IDC_PANEL3 203
#define IDC_PANEL4 204
#define IDC_IMAGE1 301
#define IDC_LABEL1 401
#define IDC_LBL_VERSION 402
#define IDC_LBL_DATYEAR 403
#define IDC_LBL_STATUS 404
#define IDC_LBL_LOG 405

/* Commands of the log's menu and the keyboard. */
#define IDM_SAVE_LOG 501
#define IDM_LOG_COPY 502
#define IDM_LOG_SELECT_ALL 503

#define IDI_QXFLASH 1
#define IDR_PICTURE 100

#endif
