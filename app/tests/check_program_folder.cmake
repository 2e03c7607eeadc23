# Fails unless the program folder holds what a run of the program needs.
foreach(item PelmarMorvaneUI.exe norb.exe AdbWinApi.dll YvoDLL.dll PelmarProcMsgHelper.dll
             resources/pelmar.ico image/MainDlg_bg.png image/Comm_WndShadow.png config)
  if(NOT EXISTS "${FOLDER}/${item}")
    message(FATAL_ERROR "the program folder lacks ${item}")
  endif()
endforeach()
