<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Russian texts of the host's own interface (tray menu, About box, PIN dialog, file titles, the signing dialog's
     certificate menu). Built into "localization.qm" beside the executable, which the host loads at start. -->
<TS version="2.1" language="ru_RU" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>&lt;html&gt;No certificates found.&lt;br/&gt;Connect the token to your computer and refresh the list.&lt;/html&gt;</source>
        <translation>&lt;html&gt;Сертификаты не найдены.&lt;br/&gt;Подключите токен к компьютеру и обновите список.&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Certificate has expired</source>
        <translation>Срок действия сертификата истёк</translation>
    </message>
    <message>
        <source>Certificate search</source>
        <translation>Поиск сертификата</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>Владелец</translation>
    </message>
    <message>
        <source>Validity</source>
        <translation>Срок действия</translation>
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
