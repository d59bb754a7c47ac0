@ECHO OFF
REM Varnok's new-user hook. The BBS runs it after the questionnaire, in the
REM folder of the node where the user signed up, with the new user's record
REM number as %1. It changes no folder: each node checks in its own and
REM keeps its own DUPEUSR.OUT. When the user shares anything with others,
REM or when the check itself fails, it adds an entry to C:\BBS\SYSOP.LOG,
REM headed by the date and the user and ended by a line of its own, and a
REM failed check ends it with exit code 1. varnok.exe is in C:\BBS, where
REM README.txt puts it.
IF NOT EXIST C:\BBS\varnok.exe GOTO MISSING
C:\BBS\varnok.exe --all --user %1 > NUL 2> DUPEUSR.ERR
REM Highest first: IF ERRORLEVEL n holds for n and every code above it.
IF ERRORLEVEL 5 GOTO FAILED
IF ERRORLEVEL 4 GOTO PAIR
IF ERRORLEVEL 3 GOTO SHARES
IF ERRORLEVEL 1 GOTO FAILED
DEL DUPEUSR.ERR
EXIT /B 0
:PAIR
>> C:\BBS\SYSOP.LOG ECHO %DATE% %TIME% new user %1: in a pair with another user
GOTO REPORT
:SHARES
>> C:\BBS\SYSOP.LOG ECHO %DATE% %TIME% new user %1: shares a phone, a name or a birthday
:REPORT
DEL DUPEUSR.ERR
TYPE DUPEUSR.OUT >> C:\BBS\SYSOP.LOG
>> C:\BBS\SYSOP.LOG ECHO end of new user %1
EXIT /B 0
:FAILED
>> C:\BBS\SYSOP.LOG ECHO %DATE% %TIME% new user %1: not checked: varnok failed with exit code %ERRORLEVEL%
TYPE DUPEUSR.ERR >> C:\BBS\SYSOP.LOG
DEL DUPEUSR.ERR
>> C:\BBS\SYSOP.LOG ECHO end of new user %1
EXIT /B 1
:MISSING
>> C:\BBS\SYSOP.LOG ECHO %DATE% %TIME% new user %1: not checked: C:\BBS\varnok.exe is not there
>> C:\BBS\SYSOP.LOG ECHO end of new user %1
EXIT /B 1
