<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
    <context>
        <name>HelpMessageDialog</name>
        <message>
            <source>TAVRIN Core</source>
            <translation>TAVRIN Core</translation>
        </message>
        <message>
            <source>Version:</source>
            <translation>Version:</translation>
        </message>
        <message>
            <source>(%1-bit)</source>
            <translation>(%1-bit)</translation>
        </message>
        <message>
            <source>About %1</source>
            <translation>About %1</translation>
        </message>
        <message>
            <source>Command-Line Options</source>
            <translation>Command-Line Options</translation>
        </message>
        <message>
            <source>Usage:</source>
            <translation>Usage:</translation>
        </message>
        <message>
            <source>UI Options:</source>
            <translation>UI Options:</translation>
        </message>
        <message>
            <source>Choose data directory on startup (default: %u)</source>
            <translation>Choose data directory on startup (default: %u)</translation>
        </message>
        <message>
            <source>Set language, for example "de_DE" (default: system locale)</source>
            <translation>Set language, for example "de_DE" (default: system locale)</translation>
        </message>
        <message>
            <source>Start minimized</source>
            <translation>Start minimized</translation>
        </message>
        <message>
            <source>Set SSL root certificates for payment request (default: -system-)</source>
            <translation>Set SSL root certificates for payment request (default: -system-)</translation>
        </message>
        <message>
            <source>Show splash screen on startup (default: %u)</source>
            <translation>Show splash screen on startup (default: %u)</translation>
        </message>
        <message>
            <source>Reset all settings changed in the GUI</source>
            <translation>Reset all settings changed in the GUI</translation>
        </message>
    </context>
    <context>
        <name>Intro</name>
        <message>
            <source>TAVRIN Core</source>
            <translation>TAVRIN Core</translation>
        </message>
        <message>
            <source>Error: Specified data directory "%1" cannot be created.</source>
            <translation>Error: Specified data directory "%1" cannot be created.</translation>
        </message>
    </context>
    <context>
        <name>OptionsDialog</name>
        <message>
            <source>Options</source>
            <translation>Options</translation>
        </message>
        <message>
            <source>&amp;Main</source>
            <translation>&amp;Main</translation>
        </message>
        <message>
            <source>Automatically start %1 after logging in to the system.</source>
            <translation>Automatically start %1 after logging in to the system.</translation>
        </message>
        <message>
            <source>&amp;Start %1 on System Login</source>
            <translation>&amp;Start %1 on System Login</translation>
        </message>
        <message>
            <source>Size of &amp;Database Cache</source>
            <translation>Size of &amp;Database Cache</translation>
        </message>
        <message>
            <source>MB</source>
            <translation>MB</translation>
        </message>
        <message>
            <source>Number of Script &amp;Verification Threads</source>
            <translation>Number of Script &amp;Verification Threads</translation>
        </message>
        <message>
            <source>(0 = auto, &lt;0 = leave that many cores free)</source>
            <translation>(0 = auto, &lt;0 = leave that many cores free)</translation>
        </message>
        <message>
            <source>W&amp;allet</source>
            <translation>W&amp;allet</translation>
        </message>
        <message>
            <source>Expert</source>
            <translation>Expert</translation>
        </message>
        <message>
            <source>Whether to show coin control features or not.</source>
            <translation>Whether to show coin control features or not.</translation>
        </message>
        <message>
            <source>Enable Coin &amp;Control Features</source>
            <translation>Enable Coin &amp;Control Features</translation>
        </message>
        <message>
            <source>If you disable the spending of unconfirmed change, the change from a transaction cannot be used until that transaction has at least one confirmation. This also affects how your balance is computed.</source>
            <translation>If you disable the spending of unconfirmed change, the change from a transaction cannot be used until that transaction has at least one confirmation. This also affects how your balance is computed.</translation>
        </message>
        <message>
            <source>&amp;Spend Unconfirmed Change</source>
            <translation>&amp;Spend Unconfirmed Change</translation>
        </message>
        <message>
            <source>&amp;Network</source>
            <translation>&amp;Network</translation>
        </message>
        <message>
            <source>Automatically open the TAVRIN client port on the router. This only works when your router supports UPnP and it is enabled.</source>
            <translation>Automatically open the TAVRIN client port on the router. This only works when your router supports UPnP and it is enabled.</translation>
        </message>
        <message>
            <source>Map Port using &amp;UPnP</source>
            <translation>Map Port using &amp;UPnP</translation>
        </message>
        <message>
            <source>Accept connections from outside</source>
            <translation>Accept connections from outside</translation>
        </message>
        <message>
            <source>Allow Incoming Connections</source>
            <translation>Allow Incoming Connections</translation>
        </message>
        <message>
            <source>Connect to the TAVRIN network through a SOCKS5 proxy.</source>
            <translation>Connect to the TAVRIN network through a SOCKS5 proxy.</translation>
        </message>
        <message>
            <source>&amp;Connect through SOCKS5 proxy (default proxy):</source>
            <translation>&amp;Connect through SOCKS5 proxy (default proxy):</translation>
        </message>
        <message>
            <source>Proxy &amp;IP:</source>
            <translation>Proxy &amp;IP:</translation>
        </message>
        <message>
            <source>IP address of the proxy (e.g. IPv4: 127.0.0.1 / IPv6: ::1)</source>
            <translation>IP address of the proxy (e.g. IPv4: 127.0.0.1 / IPv6: ::1)</translation>
        </message>
        <message>
            <source>&amp;Port:</source>
            <translation>&amp;Port:</translation>
        </message>
        <message>
            <source>Port of the proxy (e.g. 9050)</source>
            <translation>Port of the proxy (e.g. 9050)</translation>
        </message>
        <message>
            <source>Used for reaching peers via:</source>
            <translation>Used for reaching peers via:</translation>
        </message>
        <message>
            <source>Shows, if the supplied default SOCKS5 proxy is used to reach peers via this network type.</source>
            <translation>Shows, if the supplied default SOCKS5 proxy is used to reach peers via this network type.</translation>
        </message>
        <message>
            <source>IPv4</source>
            <translation>IPv4</translation>
        </message>
        <message>
            <source>IPv6</source>
            <translation>IPv6</translation>
        </message>
        <message>
            <source>Tor</source>
            <translation>Tor</translation>
        </message>
        <message>
            <source>Connect to the TAVRIN network through a separate SOCKS5 proxy for Tor hidden services.</source>
            <translation>Connect to the TAVRIN network through a separate SOCKS5 proxy for Tor hidden services.</translation>
        </message>
        <message>
            <source>Use separate SOCKS5 proxy to reach peers via Tor hidden services:</source>
            <translation>Use separate SOCKS5 proxy to reach peers via Tor hidden services:</translation>
        </message>
        <message>
            <source>&amp;Window</source>
            <translation>&amp;Window</translation>
        </message>
        <message>
            <source>&amp;Hide the icon from the system tray.</source>
            <translation>&amp;Hide the icon from the system tray.</translation>
        </message>
        <message>
            <source>Hide Tray Icon</source>
            <translation>Hide Tray Icon</translation>
        </message>
        <message>
            <source>Show only a tray icon after minimizing the window.</source>
            <translation>Show only a tray icon after minimizing the window.</translation>
        </message>
        <message>
            <source>&amp;Minimize to the Tray Instead of the Taskbar</source>
            <translation>&amp;Minimize to the Tray Instead of the Taskbar</translation>
        </message>
        <message>
            <source>Minimize instead of exit the application when the window is closed. When this option is enabled, the application will be closed only after selecting Exit in the menu.</source>
            <translation>Minimize instead of exit the application when the window is closed. When this option is enabled, the application will be closed only after selecting Exit in the menu.</translation>
        </message>
        <message>
            <source>M&amp;inimize to Taskbar on Close</source>
            <translation>M&amp;inimize to Taskbar on Close</translation>
        </message>
        <message>
            <source>&amp;Display</source>
            <translation>&amp;Display</translation>
        </message>
        <message>
            <source>User Interface &amp;Language:</source>
            <translation>User Interface &amp;Language:</translation>
        </message>
        <message>
            <source>The User Interface Language can be set here. This setting will take effect after restarting %1.</source>
            <translation>The User Interface Language can be set here. This setting will take effect after restarting %1.</translation>
        </message>
        <message>
            <source>&amp;Unit used to represent amounts:</source>
            <translation>&amp;Unit used to represent amounts:</translation>
        </message>
        <message>
            <source>Choose the default subdivision unit to show in the interface and when sending coins.</source>
            <translation>Choose the default subdivision unit to show in the interface and when sending coins.</translation>
        </message>
        <message>
            <source>Third party URLs (e.g. a block explorer) that appear in the transactions tab as context menu items. %s in the URL are replaced by transaction hash. Multiple URLs are separated by vertical bar |.</source>
            <translation>Third party URLs (e.g. a block explorer) that appear in the transactions tab as context menu items. %s in the URL are replaced by transaction hash. Multiple URLs are separated by vertical bar |.</translation>
        </message>
        <message>
            <source>Third Party Transaction URLs:</source>
            <translation>Third Party Transaction URLs:</translation>
        </message>
        <message>
            <source>Active Command-Line Options that override above options:</source>
            <translation>Active Command-Line Options that override above options:</translation>
        </message>
        <message>
            <source>Reset all client options to default.</source>
            <translation>Reset all client options to default.</translation>
        </message>
        <message>
            <source>&amp;Reset Options</source>
            <translation>&amp;Reset Options</translation>
        </message>
        <message>
            <source>&amp;OK</source>
            <translation>&amp;OK</translation>
        </message>
        <message>
            <source>&amp;Cancel</source>
            <translation>&amp;Cancel</translation>
        </message>
        <message>
            <source>TAVRIN Core</source>
            <translation>TAVRIN Core</translation>
        </message>
        <message>
            <source>default</source>
            <translation>default</translation>
        </message>
        <message>
            <source>none</source>
            <translation>none</translation>
        </message>
        <message>
            <source>Confirm Options Reset</source>
            <translation>Confirm Options Reset</translation>
        </message>
        <message>
            <source>Client restart required to activate changes.</source>
            <translation>Client restart required to activate changes.</translation>
        </message>
        <message>
            <source>Client will be shut down. Do you want to proceed?</source>
            <translation>Client will be shut down. Do you want to proceed?</translation>
        </message>
        <message>
            <source>This change would require a client restart.</source>
            <translation>This change would require a client restart.</translation>
        </message>
        <message>
            <source>The supplied proxy address is invalid.</source>
            <translation>The supplied proxy address is invalid.</translation>
        </message>
    </context>
    <context>
        <name>PeerTableModel</name>
        <message>
            <source>NodeId</source>
            <translation>NodeId</translation>
        </message>
        <message>
            <source>Node/Service</source>
            <translation>Node/Service</translation>
        </message>
        <message>
            <source>User Agent</source>
            <translation>User Agent</translation>
        </message>
        <message>
            <source>Ping</source>
            <translation>Ping</translation>
        </message>
    </context>
    <context>
        <name>QObject</name>
        <message>
            <source>Enter an TAVRIN Address (e.g. %1)</source>
            <translation>Enter an TAVRIN Address (e.g. %1)</translation>
        </message>
        <message>
            <source>%1 d</source>
            <translation>%1 d</translation>
        </message>
        <message>
            <source>%1 h</source>
            <translation>%1 h</translation>
        </message>
        <message>
            <source>%1 m</source>
            <translation>%1 m</translation>
        </message>
        <message>
            <source>%1 s</source>
            <translation>%1 s</translation>
        </message>
        <message>
            <source>None</source>
            <translation>None</translation>
        </message>
        <message>
            <source>N/A</source>
            <translation>N/A</translation>
        </message>
        <message>
            <source>%1 ms</source>
            <translation>%1 ms</translation>
        </message>
        <message numerus="yes">
            <source>%n second(s)</source>
            <translation>
                <numerusform>%n second(s)</numerusform>
                <numerusform>%n second(s)</numerusform>
            </translation>
        </message>
        <message numerus="yes">
            <source>%n minute(s)</source>
            <translation>
                <numerusform>%n minute(s)</numerusform>
                <numerusform>%n minute(s)</numerusform>
            </translation>
        </message>
        <message numerus="yes">
            <source>%n hour(s)</source>
            <translation>
                <numerusform>%n hour(s)</numerusform>
                <numerusform>%n hour(s)</numerusform>
            </translation>
        </message>
        <message numerus="yes">
            <source>%n day(s)</source>
            <translation>
                <numerusform>%n day(s)</numerusform>
                <numerusform>%n day(s)</numerusform>
            </translation>
        </message>
        <message numerus="yes">
            <source>%n week(s)</source>
            <translation>
                <numerusform>%n week(s)</numerusform>
                <numerusform>%n week(s)</numerusform>
            </translation>
        </message>
        <message>
            <source>%1 and %2</source>
            <translation>%1 and %2</translation>
        </message>
        <message numerus="yes">
            <source>%n year(s)</source>
            <translation>
                <numerusform>%n year(s)</numerusform>
                <numerusform>%n year(s)</numerusform>
            </translation>
        </message>
        <message>
            <source>TAVRIN Core</source>
            <translation>TAVRIN Core</translation>
        </message>
        <message>
            <source>Error: Specified data directory "%1" does not exist.</source>
            <translation>Error: Specified data directory "%1" does not exist.</translation>
        </message>
        <message>
            <source>Error: Cannot parse configuration file: %1. Only use key=value syntax.</source>
            <translation>Error: Cannot parse configuration file: %1. Only use key=value syntax.</translation>
        </message>
        <message>
            <source>Error: %1</source>
            <translation>Error: %1</translation>
        </message>
        <message>
            <source>%1 didn't yet exit safely...</source>
            <translation>%1 didn't yet exit safely...</translation>
        </message>
    </context>
    <context>
        <name>ShutdownWindow</name>
        <message>
            <source>%1 is shutting down...</source>
            <translation>%1 is shutting down...</translation>
        </message>
        <message>
            <source>TAVRIN Core</source>
            <translation>TAVRIN Core</translation>
        </message>
        <message>
            <source>Do not shut down the computer until this window disappears.</source>
            <translation>Do not shut down the computer until this window disappears.</translation>
        </message>
    </context>
    <context>
        <name>SplashScreen</name>
        <message>
            <source>[testnet]</source>
            <translation>[testnet]</translation>
        </message>
        <message>
            <source>[regtest]</source>
            <translation>[regtest]</translation>
        </message>
    </context>
    <context>
        <name>TAVRINGUI</name>
        <message>
            <source>A fatal error occurred. TAVRIN can no longer continue safely and will quit.</source>
            <translation>A fatal error occurred. TAVRIN can no longer continue safely and will quit.</translation>
        </message>
        <message>
            <source>TAVRIN Core</source>
            <translation>TAVRIN Core</translation>
        </message>
        <message>
            <source>Wallet</source>
            <translation>Wallet</translation>
        </message>
        <message>
            <source>Node</source>
            <translation>Node</translation>
        </message>
        <message>
            <source>E&amp;xit</source>
            <translation>E&amp;xit</translation>
        </message>
        <message>
            <source>Quit application</source>
            <translation>Quit application</translation>
        </message>
        <message>
            <source>&amp;File</source>
            <translation>&amp;File</translation>
        </message>
        <message>
            <source>TAVRIN</source>
            <translation>TAVRIN</translation>
        </message>
        <message>
            <source>Error</source>
            <translation>Error</translation>
        </message>
        <message>
            <source>Warning</source>
            <translation>Warning</translation>
        </message>
        <message>
            <source>Information</source>
            <translation>Information</translation>
        </message>
    </context>
    <context>
        <name>TAVRINUnits</name>
        <message>
            <source>TAVRINs</source>
            <translation>TAVRINs</translation>
        </message>
        <message>
            <source>Milli-TAVRINs (1 / 1%1%2)</source>
            <translation>Milli-TAVRINs (1 / 1%1%2)</translation>
        </message>
        <message>
            <source>Micro-TAVRINs (1 / 1%1%2%1%2)</source>
            <translation>Micro-TAVRINs (1 / 1%1%2%1%2)</translation>
        </message>
        <message>
            <source>Amount</source>
            <translation>Amount</translation>
        </message>
    </context>
</TS>
