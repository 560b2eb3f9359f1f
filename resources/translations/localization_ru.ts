<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Russian texts of the host's own interface (tray menu, About box, PIN dialog, file titles). Built into
     "localization.qm" beside the executable, which the host loads at start. -->
<TS version="2.1" language="ru_RU" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>Файл</translation>
    </message>
</context>
</TS>
