<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>ConfirmMoveDialog</name>
    <message>
        <source>The valve will move</source>
        <translation>阀门将会动作</translation>
    </message>
    <message>
        <source>Confirm that the valve may move</source>
        <translation>确认阀门可以动作</translation>
    </message>
    <message>
        <source>What will move</source>
        <translation>将要进行的动作</translation>
    </message>
    <message>
        <source>&amp;Move the valve</source>
        <translation>移动阀门(&amp;M)</translation>
    </message>
    <message>
        <source>Move the valve</source>
        <translation>移动阀门</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cancel, the valve stays</source>
        <translation>取消，阀门保持不动</translation>
    </message>
</context>
<context>
    <name>DiagnosticsWindow</name>
    <message>
        <source>Valve diagnostics</source>
        <translation>阀门诊断</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>&amp;Port:</source>
        <translation>端口(&amp;P)：</translation>
    </message>
    <message>
        <source>Serial port</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>Re&amp;fresh</source>
        <translation>刷新(&amp;F)</translation>
    </message>
    <message>
        <source>Look for serial devices again</source>
        <translation>重新查找串口设备</translation>
    </message>
    <message>
        <source>&amp;Baud:</source>
        <translation>波特率(&amp;B)：</translation>
    </message>
    <message>
        <source>Baud rate</source>
        <translation>波特率</translation>
    </message>
    <message>
        <source>2400</source>
        <translation>2400</translation>
    </message>
    <message>
        <source>4800</source>
        <translation>4800</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>14400</source>
        <translation>14400</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>Pa&amp;rity:</source>
        <translation>校验(&amp;R)：</translation>
    </message>
    <message>
        <source>Parity</source>
        <translation>校验</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>odd</source>
        <translation>奇校验</translation>
    </message>
    <message>
        <source>even</source>
        <translation>偶校验</translation>
    </message>
    <message>
        <source>S&amp;top bits:</source>
        <translation>停止位(&amp;T)：</translation>
    </message>
    <message>
        <source>Stop bits</source>
        <translation>停止位</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>&amp;Station:</source>
        <translation>站号(&amp;S)：</translation>
    </message>
    <message>
        <source>Station address</source>
        <translation>站号</translation>
    </message>
    <message>
        <source>Decimal or hexadecimal ($1A, 0x1A, x1A); 0 reaches the station by broadcast</source>
        <translation>十进制或十六进制（$1A、0x1A、x1A）；0 为广播地址</translation>
    </message>
    <message>
        <source>F&amp;ind...</source>
        <translation>查找(&amp;I)...</translation>
    </message>
    <message>
        <source>Find the line settings and station</source>
        <translation>查找通信参数和站号</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>连接(&amp;C)</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>&amp;Disconnect</source>
        <translation>断开(&amp;D)</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>断开</translation>
    </message>
    <message>
        <source>Not connected.</source>
        <translation>未连接。</translation>
    </message>
    <message>
        <source>Line status</source>
        <translation>线路状态</translation>
    </message>
    <message>
        <source>Another master on the line</source>
        <translation>线路上有另一个主站</translation>
    </message>
    <message>
        <source>About the other master</source>
        <translation>关于另一个主站</translation>
    </message>
    <message>
        <source>Requests from another master were heard on this line. The window does not poll while it is there: two masters on one line garble each other. Stop the other master, or poll anyway if you know better.</source>
        <translation>在此线路上监听到另一个主站的请求。它存在时本窗口不轮询：同一线路上的两个主站会互相干扰报文。请停止另一个主站；如确有把握，也可以仍然轮询。</translation>
    </message>
    <message>
        <source>Frames of the other master</source>
        <translation>另一个主站的报文</translation>
    </message>
    <message>
        <source>Poll &amp;anyway</source>
        <translation>仍然轮询(&amp;A)</translation>
    </message>
    <message>
        <source>Poll anyway</source>
        <translation>仍然轮询</translation>
    </message>
    <message>
        <source>Panels</source>
        <translation>面板</translation>
    </message>
    <message>
        <source>Liv&amp;e</source>
        <translation>实时(&amp;E)</translation>
    </message>
    <message>
        <source>Setpoint and position chart</source>
        <translation>设定值与阀位曲线</translation>
    </message>
    <message>
        <source>Chart &amp;window:</source>
        <translation>曲线时间窗(&amp;W)：</translation>
    </message>
    <message>
        <source>Chart window</source>
        <translation>曲线时间窗</translation>
    </message>
    <message>
        <source>10 s</source>
        <translation>10 秒</translation>
    </message>
    <message>
        <source>30 s</source>
        <translation>30 秒</translation>
    </message>
    <message>
        <source>1 min</source>
        <translation>1 分钟</translation>
    </message>
    <message>
        <source>2 min</source>
        <translation>2 分钟</translation>
    </message>
    <message>
        <source>5 min</source>
        <translation>5 分钟</translation>
    </message>
    <message>
        <source>10 min</source>
        <translation>10 分钟</translation>
    </message>
    <message>
        <source>&amp;Y axis:</source>
        <translation>纵轴(&amp;Y)：</translation>
    </message>
    <message>
        <source>Chart y axis</source>
        <translation>曲线纵轴</translation>
    </message>
    <message>
        <source>0-100 %</source>
        <translation>0-100 %</translation>
    </message>
    <message>
        <source>follow the values</source>
        <translation>跟随数值</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>当前值</translation>
    </message>
    <message>
        <source>Present values</source>
        <translation>当前数值</translation>
    </message>
    <message>
        <source>Setpoint:</source>
        <translation>设定值：</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>Setpoint</source>
        <translation>设定值</translation>
    </message>
    <message>
        <source>Position:</source>
        <translation>阀位：</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>阀位</translation>
    </message>
    <message>
        <source>Deviation:</source>
        <translation>偏差：</translation>
    </message>
    <message>
        <source>Deviation</source>
        <translation>偏差</translation>
    </message>
    <message>
        <source>Samples/s:</source>
        <translation>采样/秒：</translation>
    </message>
    <message>
        <source>Samples per second</source>
        <translation>每秒采样数</translation>
    </message>
    <message>
        <source>Signal loss:</source>
        <translation>信号丢失：</translation>
    </message>
    <message>
        <source>Signal loss alarm</source>
        <translation>信号丢失报警</translation>
    </message>
    <message>
        <source>Pressure low:</source>
        <translation>气源压力低：</translation>
    </message>
    <message>
        <source>Pressure low alarm</source>
        <translation>气源压力低报警</translation>
    </message>
    <message>
        <source>Answers:</source>
        <translation>应答：</translation>
    </message>
    <message>
        <source>Answers</source>
        <translation>应答</translation>
    </message>
    <message>
        <source>Timeouts:</source>
        <translation>超时：</translation>
    </message>
    <message>
        <source>Timeouts</source>
        <translation>超时</translation>
    </message>
    <message>
        <source>CRC failures:</source>
        <translation>CRC 错误：</translation>
    </message>
    <message>
        <source>CRC failures</source>
        <translation>CRC 错误</translation>
    </message>
    <message>
        <source>Echo removed:</source>
        <translation>已去除回显：</translation>
    </message>
    <message>
        <source>Echoes removed</source>
        <translation>已去除的回显</translation>
    </message>
    <message>
        <source>Whether the values are live</source>
        <translation>数值是否为实时值</translation>
    </message>
    <message>
        <source>Move the valve</source>
        <translation>移动阀门</translation>
    </message>
    <message>
        <source>&amp;New setpoint (%):</source>
        <translation>新设定值(&amp;N)（%）：</translation>
    </message>
    <message>
        <source>New setpoint in percent</source>
        <translation>新设定值（百分比）</translation>
    </message>
    <message>
        <source>&amp;Move</source>
        <translation>移动(&amp;M)</translation>
    </message>
    <message>
        <source>Move the valve to the new setpoint</source>
        <translation>将阀门移动到新设定值</translation>
    </message>
    <message>
        <source>Setpoint slider</source>
        <translation>设定值滑块</translation>
    </message>
    <message>
        <source>What is wrong with the new setpoint</source>
        <translation>新设定值的问题</translation>
    </message>
    <message>
        <source>Travel l&amp;owest (%):</source>
        <translation>行程下限(&amp;O)（%）：</translation>
    </message>
    <message>
        <source>Lowest setpoint the window may write</source>
        <translation>本窗口可写入的最低设定值</translation>
    </message>
    <message>
        <source>&amp;highest (%):</source>
        <translation>上限(&amp;H)（%）：</translation>
    </message>
    <message>
        <source>Highest setpoint the window may write</source>
        <translation>本窗口可写入的最高设定值</translation>
    </message>
    <message>
        <source>About the travel limits</source>
        <translation>关于行程限值</translation>
    </message>
    <message>
        <source>Result of the last write</source>
        <translation>上次写入的结果</translation>
    </message>
    <message>
        <source>Tests</source>
        <translation>测试</translation>
    </message>
    <message>
        <source>Steps</source>
        <translation>阶跃</translation>
    </message>
    <message>
        <source>Se&amp;quence:</source>
        <translation>序列(&amp;Q)：</translation>
    </message>
    <message>
        <source>Step sequence</source>
        <translation>阶跃序列</translation>
    </message>
    <message>
        <source>small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>standard</source>
        <translation>标准</translation>
    </message>
    <message>
        <source>large</source>
        <translation>大</translation>
    </message>
    <message>
        <source>custom</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>C&amp;ustom steps:</source>
        <translation>自定义阶跃(&amp;U)：</translation>
    </message>
    <message>
        <source>Custom steps in percent</source>
        <translation>自定义阶跃（百分比）</translation>
    </message>
    <message>
        <source>Steps in %, each from where the one before ended, e.g. +1,-1,+5,-5</source>
        <translation>阶跃幅度（%），每一步从上一步结束处开始，例如 +1,-1,+5,-5</translation>
    </message>
    <message>
        <source>+1,-1,+5,-5</source>
        <translation>+1,-1,+5,-5</translation>
    </message>
    <message>
        <source>Start at:</source>
        <translation>起始阀位：</translation>
    </message>
    <message>
        <source>Start position</source>
        <translation>起始阀位</translation>
    </message>
    <message>
        <source> %</source>
        <translation> %</translation>
    </message>
    <message>
        <source>Operating p&amp;oints:</source>
        <translation>工作点(&amp;O)：</translation>
    </message>
    <message>
        <source>Operating points in percent</source>
        <translation>工作点（百分比）</translation>
    </message>
    <message>
        <source>The steps are made at each point in turn (instead of the start position), e.g. 25,50,75</source>
        <translation>依次在每个工作点做阶跃（代替起始阀位），例如 25,50,75</translation>
    </message>
    <message>
        <source>25,50,75</source>
        <translation>25,50,75</translation>
    </message>
    <message>
        <source>Settle:</source>
        <translation>稳定等待：</translation>
    </message>
    <message>
        <source>Settle time in milliseconds</source>
        <translation>稳定等待时间（毫秒）</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Longest &amp;hold:</source>
        <translation>最长保持(&amp;H)：</translation>
    </message>
    <message>
        <source>Longest hold in milliseconds</source>
        <translation>最长保持时间（毫秒）</translation>
    </message>
    <message>
        <source>Dead band and ramp</source>
        <translation>死区与斜坡</translation>
    </message>
    <message>
        <source>Dead-band search after the steps</source>
        <translation>阶跃之后进行死区搜索</translation>
    </message>
    <message>
        <source>Dead-band search</source>
        <translation>死区搜索</translation>
    </message>
    <message>
        <source>Give up beyond:</source>
        <translation>超过此值放弃：</translation>
    </message>
    <message>
        <source>Dead-band search range</source>
        <translation>死区搜索范围</translation>
    </message>
    <message>
        <source>Sig&amp;nature ramp after the steps</source>
        <translation>阶跃之后进行特性曲线斜坡测试(&amp;N)</translation>
    </message>
    <message>
        <source>Ramp</source>
        <translation>斜坡</translation>
    </message>
    <message>
        <source>Ramp LO:</source>
        <translation>斜坡下端：</translation>
    </message>
    <message>
        <source>Ramp low end</source>
        <translation>斜坡下端</translation>
    </message>
    <message>
        <source>Ramp HI:</source>
        <translation>斜坡上端：</translation>
    </message>
    <message>
        <source>Ramp high end</source>
        <translation>斜坡上端</translation>
    </message>
    <message>
        <source>Ramp rate:</source>
        <translation>斜坡速率：</translation>
    </message>
    <message>
        <source>Ramp rate in percent per second</source>
        <translation>斜坡速率（%/秒）</translation>
    </message>
    <message>
        <source> %/s</source>
        <translation> %/s</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>运行</translation>
    </message>
    <message>
        <source>Valve ta&amp;g:</source>
        <translation>阀门位号(&amp;G)：</translation>
    </message>
    <message>
        <source>Valve tag</source>
        <translation>阀门位号</translation>
    </message>
    <message>
        <source>none: the run is saved untagged</source>
        <translation>无：本次测试不带位号保存</translation>
    </message>
    <message>
        <source>&amp;Kind of run:</source>
        <translation>测试类型(&amp;K)：</translation>
    </message>
    <message>
        <source>Run label</source>
        <translation>测试类型</translation>
    </message>
    <message>
        <source>routine</source>
        <translation>例行</translation>
    </message>
    <message>
        <source>as found</source>
        <translation>检修前</translation>
    </message>
    <message>
        <source>as left</source>
        <translation>检修后</translation>
    </message>
    <message>
        <source>Li&amp;mits file:</source>
        <translation>限值文件(&amp;M)：</translation>
    </message>
    <message>
        <source>Limits file</source>
        <translation>限值文件</translation>
    </message>
    <message>
        <source>Bro&amp;wse...</source>
        <translation>浏览(&amp;W)...</translation>
    </message>
    <message>
        <source>Choose the limits file</source>
        <translation>选择限值文件</translation>
    </message>
    <message>
        <source>Run (F5)</source>
        <translation>运行 (F5)</translation>
    </message>
    <message>
        <source>Run the test</source>
        <translation>运行测试</translation>
    </message>
    <message>
        <source>Stop (Esc)</source>
        <translation>停止 (Esc)</translation>
    </message>
    <message>
        <source>Stop the test</source>
        <translation>停止测试</translation>
    </message>
    <message>
        <source>Test progress</source>
        <translation>测试进度</translation>
    </message>
    <message>
        <source>Test status</source>
        <translation>测试状态</translation>
    </message>
    <message>
        <source>No test yet.</source>
        <translation>尚未测试。</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>结论</translation>
    </message>
    <message>
        <source>No results yet.</source>
        <translation>尚无结果。</translation>
    </message>
    <message>
        <source>Figures of the steps</source>
        <translation>各阶跃的数值</translation>
    </message>
    <message>
        <source>Response plots and signature loop</source>
        <translation>响应曲线与特性曲线回环</translation>
    </message>
    <message>
        <source>&amp;Enlarge the plots...</source>
        <translation>放大曲线(&amp;E)...</translation>
    </message>
    <message>
        <source>Show the plots in a window of their own, with zoom</source>
        <translation>在单独窗口中显示曲线，可缩放</translation>
    </message>
    <message>
        <source>Save the plots as &amp;PNG...</source>
        <translation>将曲线保存为 &amp;PNG...</translation>
    </message>
    <message>
        <source>Save the plots as a PNG picture</source>
        <translation>将曲线保存为 PNG 图片</translation>
    </message>
    <message>
        <source>Where the run was saved</source>
        <translation>测试记录的保存位置</translation>
    </message>
    <message>
        <source>&amp;Line</source>
        <translation>线路(&amp;L)</translation>
    </message>
    <message>
        <source>&amp;Valve</source>
        <translation>阀门(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;Manual</source>
        <translation>使用手册(&amp;M)</translation>
    </message>
    <message>
        <source>F1</source>
        <translation>F1</translation>
    </message>
    <message>
        <source>&amp;About valve diagnostics</source>
        <translation>关于阀门诊断(&amp;A)</translation>
    </message>
    <message>
        <source>Ctrl+K</source>
        <translation>Ctrl+K</translation>
    </message>
    <message>
        <source>Ctrl+D</source>
        <translation>Ctrl+D</translation>
    </message>
    <message>
        <source>&amp;Find settings...</source>
        <translation>查找通信参数(&amp;F)...</translation>
    </message>
    <message>
        <source>Find the line settings and station of the positioner on the selected port</source>
        <translation>在所选端口上查找定位器的通信参数和站号</translation>
    </message>
    <message>
        <source>Ctrl+F</source>
        <translation>Ctrl+F</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>退出(&amp;Q)</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>&amp;Move to the new setpoint</source>
        <translation>移动到新设定值(&amp;M)</translation>
    </message>
    <message>
        <source>Ctrl+M</source>
        <translation>Ctrl+M</translation>
    </message>
    <message>
        <source>&amp;Run the test</source>
        <translation>运行测试(&amp;R)</translation>
    </message>
    <message>
        <source>F5</source>
        <translation>F5</translation>
    </message>
    <message>
        <source>&amp;Stop the test</source>
        <translation>停止测试(&amp;S)</translation>
    </message>
    <message>
        <source>Esc</source>
        <translation>Esc</translation>
    </message>
    <message>
        <source>Ope&amp;rator:</source>
        <translation>操作人员(&amp;R)：</translation>
    </message>
    <message>
        <source>Operator</source>
        <translation>操作人员</translation>
    </message>
    <message>
        <source>who makes the run</source>
        <translation>进行本次测试的人</translation>
    </message>
    <message>
        <source>No&amp;te:</source>
        <translation>备注(&amp;T)：</translation>
    </message>
    <message>
        <source>Note on this run</source>
        <translation>本次测试的备注</translation>
    </message>
    <message>
        <source>kept with this run only</source>
        <translation>只随本次测试保存</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>Valve diagnostics manual</source>
        <translation>阀门诊断使用手册</translation>
    </message>
    <message>
        <source>The manual is missing from this program.</source>
        <translation>本程序中缺少使用手册。</translation>
    </message>
    <message>
        <source>About valve diagnostics</source>
        <translation>关于阀门诊断</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;valve-diagnostics&lt;/b&gt; %1 (valve-console)&lt;/p&gt;&lt;p&gt;The test window of the field kit for the smart valve positioner: the live valve, the step test and its results.&lt;/p&gt;&lt;p&gt;Copyright 2026 Zhikong Yibiao. All rights reserved. Proprietary software: no part of it may be copied, changed or passed on without the written permission of Zhikong Yibiao.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;valve-diagnostics&lt;/b&gt; %1（valve-console）&lt;/p&gt;&lt;p&gt;智能阀门定位器现场工具的测试窗口：实时阀门、阶跃测试及其结果。&lt;/p&gt;&lt;p&gt;版权所有 2026 智控仪表，保留一切权利。专有软件：未经智控仪表书面许可，不得复制、修改或转让本软件的任何部分。&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>HistoryPane</name>
    <message>
        <source>Valve history</source>
        <translation>阀门历史记录</translation>
    </message>
    <message>
        <source>History status</source>
        <translation>历史记录状态</translation>
    </message>
    <message>
        <source>Show valves &amp;matching:</source>
        <translation>筛选阀门(&amp;M)：</translation>
    </message>
    <message>
        <source>type to filter by tag or description</source>
        <translation>输入位号或描述以筛选</translation>
    </message>
    <message>
        <source>Filter the valves</source>
        <translation>筛选阀门</translation>
    </message>
    <message>
        <source>Valves</source>
        <translation>阀门</translation>
    </message>
    <message>
        <source>Tag</source>
        <translation>位号</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>描述</translation>
    </message>
    <message>
        <source>Last run</source>
        <translation>最近测试</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>结论</translation>
    </message>
    <message>
        <source>Runs</source>
        <translation>测试次数</translation>
    </message>
    <message>
        <source>R&amp;uns:</source>
        <translation>测试记录(&amp;U)：</translation>
    </message>
    <message>
        <source>Runs of the valve</source>
        <translation>该阀门的测试记录</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>开始时间</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Operator</source>
        <translation>操作员</translation>
    </message>
    <message>
        <source>Correction</source>
        <translation>更正</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>打开(&amp;O)</translation>
    </message>
    <message>
        <source>Open the run</source>
        <translation>打开该测试</translation>
    </message>
    <message>
        <source>Show the run in the Results tab</source>
        <translation>在“结果”页中显示该测试</translation>
    </message>
    <message>
        <source>Compare &amp;with</source>
        <translation>与之比较(&amp;W)</translation>
    </message>
    <message>
        <source>Compare with the run</source>
        <translation>与该测试比较</translation>
    </message>
    <message>
        <source>Compare the results with this run</source>
        <translation>将结果与该测试进行比较</translation>
    </message>
    <message>
        <source>Move to valve...</source>
        <translation>移到其他阀门...</translation>
    </message>
    <message>
        <source>Move the run to another valve</source>
        <translation>将测试移到其他阀门</translation>
    </message>
    <message>
        <source>The run was made on another valve: say which, and why</source>
        <translation>该测试是在另一台阀门上做的：请注明是哪台阀门及原因</translation>
    </message>
    <message>
        <source>Mark invalid...</source>
        <translation>标记为无效...</translation>
    </message>
    <message>
        <source>Mark the run invalid</source>
        <translation>将测试标记为无效</translation>
    </message>
    <message>
        <source>The run is kept but left out of the trends: say why</source>
        <translation>测试记录会保留，但不计入趋势：请注明原因</translation>
    </message>
    <message>
        <source>Trend of the fi&amp;gure:</source>
        <translation>趋势数值(&amp;G)：</translation>
    </message>
    <message>
        <source>Figure of the trend</source>
        <translation>趋势所用的数值</translation>
    </message>
    <message>
        <source>Add eve&amp;nt...</source>
        <translation>添加维护事件(&amp;N)...</translation>
    </message>
    <message>
        <source>Add a maintenance event</source>
        <translation>添加维护事件</translation>
    </message>
    <message>
        <source>Record maintenance on the valve (repacked, positioner replaced, ...)</source>
        <translation>记录对阀门的维护（更换填料、更换定位器等）</translation>
    </message>
    <message>
        <source>Trend chart</source>
        <translation>趋势图</translation>
    </message>
</context>
<context>
    <name>RunFields</name>
    <message>
        <source>Duration</source>
        <translation>时长</translation>
    </message>
    <message>
        <source>Found at</source>
        <translation>测试前阀位</translation>
    </message>
    <message>
        <source>Last position</source>
        <translation>最终阀位</translation>
    </message>
    <message>
        <source>From</source>
        <translation>起点</translation>
    </message>
    <message>
        <source>To</source>
        <translation>终点</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>阶跃</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>Hold</source>
        <translation>保持</translation>
    </message>
    <message>
        <source>Initial position</source>
        <translation>初始阀位</translation>
    </message>
    <message>
        <source>Final position</source>
        <translation>最终阀位</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>变化量</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>增益</translation>
    </message>
    <message>
        <source>Dead time</source>
        <translation>死区时间</translation>
    </message>
    <message>
        <source>T63</source>
        <translation>T63</translation>
    </message>
    <message>
        <source>T86</source>
        <translation>T86</translation>
    </message>
    <message>
        <source>T98</source>
        <translation>T98</translation>
    </message>
    <message>
        <source>Overshoot</source>
        <translation>超调量</translation>
    </message>
    <message>
        <source>Settling</source>
        <translation>稳定时间</translation>
    </message>
    <message>
        <source>Widest sample gap</source>
        <translation>最大采样间隔</translation>
    </message>
    <message>
        <source>Operating point</source>
        <translation>工作点</translation>
    </message>
    <message>
        <source>Speed at the end</source>
        <translation>结束时速度</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>数量</translation>
    </message>
    <message>
        <source>Sample period</source>
        <translation>采样周期</translation>
    </message>
    <message>
        <source>Step asked for</source>
        <translation>要求的阶跃</translation>
    </message>
    <message>
        <source>Dead time up - down</source>
        <translation>死区时间 上行 - 下行</translation>
    </message>
    <message>
        <source>T86 up - down</source>
        <translation>T86 上行 - 下行</translation>
    </message>
    <message>
        <source>Dead band</source>
        <translation>死区</translation>
    </message>
    <message>
        <source>Reversal at</source>
        <translation>换向点</translation>
    </message>
    <message>
        <source>Samples per second</source>
        <translation>每秒采样数</translation>
    </message>
    <message>
        <source>Sample interval p50</source>
        <translation>采样间隔 p50</translation>
    </message>
    <message>
        <source>The line&apos;s limit</source>
        <translation>线路极限</translation>
    </message>
    <message>
        <source>Of the line&apos;s limit</source>
        <translation>占线路极限</translation>
    </message>
    <message>
        <source>Turnaround p50</source>
        <translation>往返时间 p50</translation>
    </message>
    <message>
        <source>Turnaround p99</source>
        <translation>往返时间 p99</translation>
    </message>
    <message>
        <source>Rate</source>
        <translation>速率</translation>
    </message>
    <message>
        <source>hysteresis + dead band</source>
        <translation>回差 + 死区</translation>
    </message>
    <message>
        <source>at</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>dead band</source>
        <translation>死区</translation>
    </message>
    <message>
        <source>linearity</source>
        <translation>线性度</translation>
    </message>
    <message>
        <source>linearity (best line)</source>
        <translation>线性度（最佳拟合直线）</translation>
    </message>
    <message>
        <source>travel gain</source>
        <translation>行程增益</translation>
    </message>
    <message>
        <source>offset</source>
        <translation>偏移</translation>
    </message>
    <message>
        <source>resolution</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>largest lag</source>
        <translation>最大滞后</translation>
    </message>
    <message>
        <source>lag in time</source>
        <translation>时间滞后</translation>
    </message>
    <message>
        <source>valve lag</source>
        <translation>阀门滞后</translation>
    </message>
    <message>
        <source>behind the ramp</source>
        <translation>落后于斜坡</translation>
    </message>
    <message>
        <source>rate the valve follows</source>
        <translation>阀门跟随速率</translation>
    </message>
</context>
<context>
    <name>diagnostics::AlarmLamp</name>
    <message>
        <source>ON</source>
        <translation>报警</translation>
    </message>
    <message>
        <source>off</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>on</source>
        <translation>报警</translation>
    </message>
    <message>
        <source>not known</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>diagnostics::ConfirmMoveDialog</name>
    <message>
        <source>The valve will move %1. From now on it may travel anywhere between %2 % and %3 % (the travel limits) while this connection lasts; make sure the process allows it.</source>
        <translation>阀门将%1。在本次连接期间，阀门可在 %2 % 至 %3 %（行程限值）之间任意动作；请确认工艺允许。</translation>
    </message>
</context>
<context>
    <name>diagnostics::DiagnosticsWindow</name>
    <message>
        <source>Polling although another master was heard: you chose to.</source>
        <translation>已监听到另一个主站，但按您的选择仍在轮询。</translation>
    </message>
    <message>
        <source>Not connected: no values read.</source>
        <translation>未连接：未读取数值。</translation>
    </message>
    <message>
        <source>Limits file</source>
        <translation>限值文件</translation>
    </message>
    <message>
        <source>No serial port stands behind this device now.</source>
        <translation>此设备目前没有对应的串口。</translation>
    </message>
    <message>
        <source>Choose a port or type a device path.</source>
        <translation>请选择端口或输入设备路径。</translation>
    </message>
    <message>
        <source>The station is not a number: decimal, $1A, 0x1A or x1A.</source>
        <translation>站号不是数字：应为十进制、$1A、0x1A 或 x1A。</translation>
    </message>
    <message>
        <source>Nothing read yet from this connection.</source>
        <translation>本次连接尚未读到数据。</translation>
    </message>
    <message>
        <source>Opening %1...</source>
        <translation>正在打开 %1...</translation>
    </message>
    <message>
        <source>Not live: disconnected at %1. These are the last values read.</source>
        <translation>非实时：已于 %1 断开。以下为最后读到的数值。</translation>
    </message>
    <message>
        <source>Disconnected.</source>
        <translation>已断开。</translation>
    </message>
    <message>
        <source>Not written: a travel limit is being edited; Enter applies it, Esc puts it back.</source>
        <translation>未写入：行程限值正在编辑中；按 Enter 应用，按 Esc 恢复。</translation>
    </message>
    <message>
        <source>%1 is outside the travel limits (%2 to %3): not written.</source>
        <translation>%1 超出行程限值（%2 至 %3）：未写入。</translation>
    </message>
    <message>
        <source>Writing %1...</source>
        <translation>正在写入 %1...</translation>
    </message>
    <message>
        <source>to %1</source>
        <translation>移动到 %1</translation>
    </message>
    <message>
        <source>Not moved: cancelled.</source>
        <translation>未移动：已取消。</translation>
    </message>
    <message>
        <source>Connect to the station first: the test runs on the connection.</source>
        <translation>请先连接站点：测试在该连接上进行。</translation>
    </message>
    <message>
        <source>The test cannot start: a travel limit is being edited; Enter applies it, Esc puts it back.</source>
        <translation>测试无法开始：行程限值正在编辑中；按 Enter 应用，按 Esc 恢复。</translation>
    </message>
    <message>
        <source>The test cannot start: %1</source>
        <translation>测试无法开始：%1</translation>
    </message>
    <message>
        <source>The test cannot start: the limits file has a dead_band limit; tick the dead-band search.</source>
        <translation>测试无法开始：限值文件中有 dead_band 限值；请勾选死区搜索。</translation>
    </message>
    <message>
        <source>The test cannot start: %1.</source>
        <translation>测试无法开始：%1。</translation>
    </message>
    <message>
        <source>The test cannot start: its run could not be saved (%1).</source>
        <translation>测试无法开始：无法保存测试记录（%1）。</translation>
    </message>
    <message>
        <source>for the step test, between %1 and %2</source>
        <translation>进行阶跃测试，在 %1 与 %2 之间动作</translation>
    </message>
    <message>
        <source>Not started: cancelled.</source>
        <translation>未开始：已取消。</translation>
    </message>
    <message>
        <source>Connected to %1 at %2, station %3: listening for another master first...</source>
        <translation>已连接 %1，波特率 %2，站号 %3：先监听是否有另一个主站...</translation>
    </message>
    <message>
        <source>Another master is on the line (%1): not polling until you decide.</source>
        <translation>线路上有另一个主站（%1）：在您决定之前不轮询。</translation>
    </message>
    <message>
        <source>Connected to %1 at %2: polling station %3.</source>
        <translation>已连接 %1，波特率 %2：正在轮询站号 %3。</translation>
    </message>
    <message>
        <source>%1 written: confirmed by the station.</source>
        <translation>%1 已写入：站点已确认。</translation>
    </message>
    <message>
        <source>%1 not confirmed: %2.</source>
        <translation>%1 未确认：%2。</translation>
    </message>
    <message>
        <source>Not live: no answer from the station since %1. These are the last values read.</source>
        <translation>非实时：自 %1 起站点无应答。以下为最后读到的数值。</translation>
    </message>
    <message>
        <source>Not live: the line was lost at %1. These are the last values read.</source>
        <translation>非实时：线路于 %1 中断。以下为最后读到的数值。</translation>
    </message>
    <message>
        <source>%1. Connect again when it is back.</source>
        <translation>%1。恢复后请重新连接。</translation>
    </message>
    <message>
        <source>Closing: the test is stopped, the valve sent back and the run saved first...</source>
        <translation>正在关闭：先停止测试、使阀门返回并保存测试记录...</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>Starting the test; its run is kept in %1.</source>
        <translation>正在开始测试；测试记录保存在 %1。</translation>
    </message>
    <message>
        <source>Stopping: the valve is sent back to where it was found...</source>
        <translation>正在停止：阀门返回到测试前的阀位...</translation>
    </message>
    <message>
        <source>Run kept in %1 (in progress).</source>
        <translation>测试记录保存在 %1（进行中）。</translation>
    </message>
    <message>
        <source>Step %1 of %2: %3</source>
        <translation>第 %1 步，共 %2 步：%3</translation>
    </message>
    <message>
        <source> (about %1 left)</source>
        <translation>（约剩 %1）</translation>
    </message>
    <message>
        <source> (time left known after the first step)</source>
        <translation>（第一步之后可知剩余时间）</translation>
    </message>
    <message>
        <source>, %1 so far</source>
        <translation>，已用 %1</translation>
    </message>
    <message>
        <source>The test did not start: %1.</source>
        <translation>测试未开始：%1。</translation>
    </message>
    <message numerus="yes">
        <source>Failed %n limit(s):</source>
        <translation>
            <numerusform>%n 项限值不合格：</numerusform>
        </translation>
    </message>
    <message>
        <source>(%1 more: marked in the table)</source>
        <translation>（另有 %1 项：已在表中标出）</translation>
    </message>
    <message>
        <source>The test finished</source>
        <translation>测试已完成</translation>
    </message>
    <message>
        <source>The test was stopped</source>
        <translation>测试已停止</translation>
    </message>
    <message>
        <source>The test was cut: the line failed (%1)</source>
        <translation>测试中断：线路故障（%1）</translation>
    </message>
    <message>
        <source>The test is still in progress</source>
        <translation>测试仍在进行</translation>
    </message>
    <message>
        <source>%1; the valve %2.</source>
        <translation>%1。阀门：%2。</translation>
    </message>
    <message>
        <source>Not everything could be kept: %1</source>
        <translation>未能全部保存：%1</translation>
    </message>
    <message>
        <source>Run kept in %1.</source>
        <translation>测试记录保存在 %1。</translation>
    </message>
    <message>
        <source>Run kept in %1, incompletely.</source>
        <translation>测试记录保存在 %1，但不完整。</translation>
    </message>
    <message>
        <source>Finding the positioner on %1...</source>
        <translation>正在 %1 上查找定位器...</translation>
    </message>
    <message>
        <source>Find settings</source>
        <translation>查找通信参数</translation>
    </message>
    <message>
        <source>Finding the line settings and station</source>
        <translation>正在查找通信参数和站号</translation>
    </message>
    <message>
        <source>How far the search has got</source>
        <translation>查找进度</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cancel the search</source>
        <translation>取消查找</translation>
    </message>
    <message>
        <source>Cancelling the search...</source>
        <translation>正在取消查找...</translation>
    </message>
    <message>
        <source>Found on %1: %2. Connect uses these settings.</source>
        <translation>在 %1 上找到：%2。连接将使用这些参数。</translation>
    </message>
    <message>
        <source>No positioner found on %1; the settings are as they were.
%2</source>
        <translation>在 %1 上未找到定位器；参数保持不变。
%2</translation>
    </message>
    <message>
        <source>Find cancelled; the settings are as they were.
%1</source>
        <translation>查找已取消；参数保持不变。
%1</translation>
    </message>
    <message>
        <source>Find stopped: %1</source>
        <translation>查找已停止：%1</translation>
    </message>
    <message>
        <source>New setpoint</source>
        <translation>新设定值</translation>
    </message>
    <message>
        <source>Travel lowest</source>
        <translation>行程下限</translation>
    </message>
    <message>
        <source>Travel highest</source>
        <translation>行程上限</translation>
    </message>
    <message>
        <source>%1: nothing typed; type a percentage such as 42.5.</source>
        <translation>%1：未输入；请输入百分比，例如 42.5。</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; has a comma; the decimal point is &quot;.&quot; (such as 50.5).</source>
        <translation>%1：“%2”含有逗号；小数点应为“.”（例如 50.5）。</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; is not a number; type a percentage such as 42.5.</source>
        <translation>%1：“%2”不是数字；请输入百分比，例如 42.5。</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; has more than one decimal; the positioner takes tenths of a percent.</source>
        <translation>%1：“%2”的小数多于一位；定位器只接受 0.1 % 的分辨率。</translation>
    </message>
    <message>
        <source>%1: %2 is below the lowest travel limit, %3.</source>
        <translation>%1：%2 低于行程下限 %3。</translation>
    </message>
    <message>
        <source>%1: %2 is below 0 %.</source>
        <translation>%1：%2 低于 0 %。</translation>
    </message>
    <message>
        <source>%1: %2 is below travel lowest, %3.</source>
        <translation>%1：%2 低于行程下限 %3。</translation>
    </message>
    <message>
        <source>%1: %2 is above the highest travel limit, %3.</source>
        <translation>%1：%2 高于行程上限 %3。</translation>
    </message>
    <message>
        <source>%1: %2 is above travel highest, %3.</source>
        <translation>%1：%2 高于行程上限 %3。</translation>
    </message>
    <message>
        <source>%1: %2 is above 100 %.</source>
        <translation>%1：%2 高于 100 %。</translation>
    </message>
    <message>
        <source>Not written: %1</source>
        <translation>未写入：%1</translation>
    </message>
    <message>
        <source>Not applied: %1</source>
        <translation>未应用：%1</translation>
    </message>
    <message>
        <source>%1: Enter applies %2, Esc puts back %3.</source>
        <translation>%1：按 Enter 应用 %2，按 Esc 恢复为 %3。</translation>
    </message>
    <message>
        <source>The valve&apos;s setpoint, %1, is outside these limits; it has not been moved.</source>
        <translation>阀门的设定值 %1 在这些限值之外；阀门未被移动。</translation>
    </message>
    <message>
        <source>Travel limits for this valve now %1 to %2 (kept for %3, station %4).</source>
        <translation>此阀门的行程限值现为 %1 至 %2（已为 %3、站号 %4 保存）。</translation>
    </message>
    <message>
        <source>Travel limits now %1 to %2.</source>
        <translation>行程限值现为 %1 至 %2。</translation>
    </message>
    <message>
        <source>%1, station %2</source>
        <translation>%1，站号 %2</translation>
    </message>
    <message>
        <source>Travel limits kept for %1: %2 to %3.</source>
        <translation>已为 %1 保存的行程限值：%2 至 %3。</translation>
    </message>
    <message>
        <source>No travel limits were kept for %1: the ones shown, %2 to %3, apply to it from now on.</source>
        <translation>%1 没有已保存的行程限值：从现在起对其使用所示限值 %2 至 %3。</translation>
    </message>
    <message>
        <source>Not written: the station has not answered yet.</source>
        <translation>未写入：站点尚未应答。</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>当前值</translation>
    </message>
    <message>
        <source>Now (not live)</source>
        <translation>当前值（非实时）</translation>
    </message>
    <message>
        <source>there is no run to save</source>
        <translation>没有可保存的测试记录</translation>
    </message>
    <message>
        <source>the picture could not be made</source>
        <translation>无法生成图片</translation>
    </message>
    <message>
        <source>Save the plots as PNG</source>
        <translation>将曲线保存为 PNG</translation>
    </message>
    <message>
        <source>PNG pictures (*.png)</source>
        <translation>PNG 图片 (*.png)</translation>
    </message>
    <message>
        <source>Plots saved as %1.</source>
        <translation>曲线已保存为 %1。</translation>
    </message>
    <message>
        <source>The plots were not saved: %1.</source>
        <translation>曲线未保存：%1。</translation>
    </message>
    <message>
        <source>Response and signature</source>
        <translation>响应与特性曲线</translation>
    </message>
    <message>
        <source>&amp;Zoom:</source>
        <translation>缩放(&amp;Z)：</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>缩放</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>Save as &amp;PNG...</source>
        <translation>保存为 &amp;PNG...</translation>
    </message>
    <message>
        <source>Response plots and signature loop, enlarged</source>
        <translation>响应曲线与特性曲线回环（放大）</translation>
    </message>
    <message>
        <source>The test cannot start: Valve tag: %1.</source>
        <translation>测试无法开始：阀门位号：%1。</translation>
    </message>
    <message>
        <source>Looking at the history (%1) before the test...</source>
        <translation>测试前正在检查历史记录（%1）...</translation>
    </message>
    <message>
        <source>Closing: the run is being filed in the history first...</source>
        <translation>正在关闭：先将测试记录存入历史记录...</translation>
    </message>
    <message>
        <source>History</source>
        <translation>历史记录</translation>
    </message>
</context>
<context>
    <name>diagnostics::EarlierRuns</name>
    <message>
        <source>as found</source>
        <translation>检修前</translation>
    </message>
    <message>
        <source>as left</source>
        <translation>检修后</translation>
    </message>
    <message>
        <source>routine</source>
        <translation>例行</translation>
    </message>
    <message>
        <source>no label</source>
        <translation>无标签</translation>
    </message>
    <message>
        <source>&amp;Open run...</source>
        <translation>打开测试记录(&amp;O)...</translation>
    </message>
    <message>
        <source>&amp;Compare with...</source>
        <translation>对比(&amp;C)...</translation>
    </message>
    <message>
        <source>No run shown yet.</source>
        <translation>尚未显示测试记录。</translation>
    </message>
    <message>
        <source>The run shown</source>
        <translation>显示的测试记录</translation>
    </message>
    <message>
        <source>Show a kept run&apos;s results: a run folder, or a run from the history</source>
        <translation>显示已保存测试记录的结果：测试记录文件夹，或历史库中的测试记录</translation>
    </message>
    <message>
        <source>Open an earlier run</source>
        <translation>打开以前的测试记录</translation>
    </message>
    <message>
        <source>Compare &amp;with...</source>
        <translation>对比(&amp;W)...</translation>
    </message>
    <message>
        <source>Set an earlier run beside the run shown, for viewing: nothing kept is changed</source>
        <translation>将以前的测试记录与显示的测试记录并列，仅供查看：不改动任何已保存的内容</translation>
    </message>
    <message>
        <source>Compare the run shown with an earlier run</source>
        <translation>将显示的测试记录与以前的测试记录对比</translation>
    </message>
    <message>
        <source>A run &amp;folder...</source>
        <translation>测试记录文件夹(&amp;F)...</translation>
    </message>
    <message>
        <source>A run from the &amp;history, by its id...</source>
        <translation>历史库中的测试记录，按编号(&amp;H)...</translation>
    </message>
    <message>
        <source>Open a run from the history</source>
        <translation>打开历史库中的测试记录</translation>
    </message>
    <message>
        <source>Run id (or its first characters):</source>
        <translation>测试记录编号（或其开头几个字符）：</translation>
    </message>
    <message>
        <source>The figures beside the earlier run&apos;s</source>
        <translation>与以前测试记录并列的数值</translation>
    </message>
    <message>
        <source>Compare the run with</source>
        <translation>本次测试的对比对象</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>the valve&apos;s last as-found run</source>
        <translation>该阀门最近一次检修前测试</translation>
    </message>
    <message>
        <source>a run folder...</source>
        <translation>测试记录文件夹...</translation>
    </message>
    <message>
        <source>Written into the run&apos;s summary, as the command-line program writes its comparison</source>
        <translation>写入本次测试的摘要，与命令行程序写入对比的方式相同</translation>
    </message>
    <message>
        <source>Not opened: %1 is not there (%2).</source>
        <translation>未打开：%1 不存在（%2）。</translation>
    </message>
    <message>
        <source>Not opened: %1 is not a folder.</source>
        <translation>未打开：%1 不是文件夹。</translation>
    </message>
    <message>
        <source>Not opened: %1 holds no run (no summary.json).</source>
        <translation>未打开：%1 中没有测试记录（没有 summary.json）。</translation>
    </message>
    <message>
        <source>Not opened: the summary in %1 cannot be read (%2).</source>
        <translation>未打开：无法读取 %1 中的摘要（%2）。</translation>
    </message>
    <message>
        <source>Not opened: the summary in %1 is damaged (%2).</source>
        <translation>未打开：%1 中的摘要已损坏（%2）。</translation>
    </message>
    <message>
        <source>Not opened: the summary in %1 was written by a newer program (%2).</source>
        <translation>未打开：%1 中的摘要由较新的程序写入（%2）。</translation>
    </message>
    <message>
        <source>Not opened: the history cannot be read (%1).</source>
        <translation>未打开：无法读取历史库（%1）。</translation>
    </message>
    <message>
        <source>Not opened: %1 (%2).</source>
        <translation>未打开：%1（%2）。</translation>
    </message>
    <message>
        <source>Not compared: %1 is still in progress; only a completed run with a measured step or ramp is compared with.</source>
        <translation>未对比：%1 仍在进行中；只能与已完成且有测得阶跃或斜坡的测试记录对比。</translation>
    </message>
    <message>
        <source>Not compared: %1 was stopped before its end; only a completed run with a measured step or ramp is compared with.</source>
        <translation>未对比：%1 在结束前被停止；只能与已完成且有测得阶跃或斜坡的测试记录对比。</translation>
    </message>
    <message>
        <source>Not compared: %1 was cut (the line failed); only a completed run with a measured step or ramp is compared with.</source>
        <translation>未对比：%1 被中断（线路故障）；只能与已完成且有测得阶跃或斜坡的测试记录对比。</translation>
    </message>
    <message>
        <source>Not compared: %1 measured nothing; only a completed run with a measured step or ramp is compared with.</source>
        <translation>未对比：%1 没有测得任何数值；只能与已完成且有测得阶跃或斜坡的测试记录对比。</translation>
    </message>
    <message>
        <source>from the folder %1</source>
        <translation>来自文件夹 %1</translation>
    </message>
    <message>
        <source>from the history, run %1</source>
        <translation>来自历史库，测试记录 %1</translation>
    </message>
    <message>
        <source>no tag</source>
        <translation>无位号</translation>
    </message>
    <message>
        <source>tag %1</source>
        <translation>位号 %1</translation>
    </message>
    <message>
        <source>An earlier run, not the one just made: %1; started %2; %3; %4.</source>
        <translation>以前的测试记录，不是刚完成的测试：%1；开始于 %2；%3；%4。</translation>
    </message>
    <message>
        <source>The run just made: %1; started %2; %3; %4.</source>
        <translation>刚完成的测试：%1；开始于 %2；%3；%4。</translation>
    </message>
    <message>
        <source>It is still in progress: a program is making it now.</source>
        <translation>该测试仍在进行：有程序正在进行此测试。</translation>
    </message>
    <message>
        <source>It was left in progress: it is not finished.</source>
        <translation>该测试停留在进行中：尚未完成。</translation>
    </message>
    <message>
        <source>Its samples could not be read (%1): no plots.</source>
        <translation>无法读取其采样（%1）：没有图表。</translation>
    </message>
    <message>
        <source>Run kept in %1.</source>
        <translation>测试记录保存在 %1。</translation>
    </message>
    <message>
        <source>(for viewing: not in the run&apos;s summary)</source>
        <translation>（仅供查看：未写入测试摘要）</translation>
    </message>
    <message>
        <source>(kept in the run&apos;s summary)</source>
        <translation>（已保存在测试摘要中）</translation>
    </message>
    <message>
        <source>The run shown last time (%1) is no longer there.</source>
        <translation>上次显示的测试记录（%1）已不存在。</translation>
    </message>
    <message>
        <source>Open a kept run</source>
        <translation>打开已保存的测试记录</translation>
    </message>
    <message>
        <source>Reading run %1 from the history...</source>
        <translation>正在从历史库读取测试记录 %1...</translation>
    </message>
    <message>
        <source>run %1</source>
        <translation>测试记录 %1</translation>
    </message>
    <message>
        <source>Not compared: no run is shown; open one or make one first.</source>
        <translation>未对比：没有显示测试记录；请先打开或完成一次测试。</translation>
    </message>
    <message>
        <source>Compare with a kept run</source>
        <translation>与已保存的测试记录对比</translation>
    </message>
    <message>
        <source>The valve&apos;s last &amp;as-found run (history)</source>
        <translation>该阀门最近一次检修前测试（历史库）(&amp;A)</translation>
    </message>
    <message>
        <source>Compare with a run from the history</source>
        <translation>与历史库中的测试记录对比</translation>
    </message>
    <message>
        <source>&amp;No comparison</source>
        <translation>不对比(&amp;N)</translation>
    </message>
    <message>
        <source>Not compared: %1 is the run shown.</source>
        <translation>未对比：%1 就是显示的测试记录。</translation>
    </message>
    <message>
        <source>Not compared: the valve&apos;s last as-found run needs the valve&apos;s tag in the Tests panel.</source>
        <translation>未对比：查找该阀门最近一次检修前测试需要在测试面板中填写阀门位号。</translation>
    </message>
    <message>
        <source>Looking for the last as-found run of %1 in the history...</source>
        <translation>正在历史库中查找 %1 最近一次检修前测试...</translation>
    </message>
    <message>
        <source>Not compared: %1.</source>
        <translation>未对比：%1。</translation>
    </message>
    <message>
        <source>the folder %1</source>
        <translation>文件夹 %1</translation>
    </message>
    <message>
        <source>The test cannot start: the run to compare with was not read. %1</source>
        <translation>测试无法开始：未能读取对比用的测试记录。%1</translation>
    </message>
    <message>
        <source>The test cannot start: %1</source>
        <translation>测试无法开始：%1</translation>
    </message>
    <message>
        <source>The test cannot start: the comparison with the valve&apos;s last as-found run needs the valve&apos;s tag.</source>
        <translation>测试无法开始：与该阀门最近一次检修前测试对比需要阀门位号。</translation>
    </message>
    <message>
        <source>The test cannot start: no run to compare with: %1.</source>
        <translation>测试无法开始：没有可对比的测试记录：%1。</translation>
    </message>
    <message>
        <source>R&amp;uns</source>
        <translation>测试记录(&amp;U)</translation>
    </message>
    <message>
        <source>Comp&amp;are with:</source>
        <translation>对比对象(&amp;A)：</translation>
    </message>
    <message>
        <source>Its signature loop is drawn only when the run is made: the ramp&apos;s figures are in the table.</source>
        <translation>特性曲线只在测试完成时绘制：斜坡的数值见表中。</translation>
    </message>
</context>
<context>
    <name>diagnostics::HistoryPane</name>
    <message>
        <source>repacked</source>
        <translation>更换填料</translation>
    </message>
    <message>
        <source>positioner replaced</source>
        <translation>更换定位器</translation>
    </message>
    <message>
        <source>positioner calibrated</source>
        <translation>定位器校准</translation>
    </message>
    <message>
        <source>actuator serviced</source>
        <translation>执行机构维修</translation>
    </message>
    <message>
        <source>valve trim replaced</source>
        <translation>更换阀内件</translation>
    </message>
    <message>
        <source>Choose a valve to see its trend.</source>
        <translation>请选择一台阀门以查看其趋势。</translation>
    </message>
    <message>
        <source>as found</source>
        <translation>检修前</translation>
    </message>
    <message>
        <source>as left</source>
        <translation>检修后</translation>
    </message>
    <message>
        <source>routine</source>
        <translation>例行</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>已停止</translation>
    </message>
    <message>
        <source>line failed</source>
        <translation>线路故障</translation>
    </message>
    <message>
        <source>passed</source>
        <translation>合格</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>不合格</translation>
    </message>
    <message>
        <source>no limits</source>
        <translation>未设限值</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>%1 (%2 invalid)</source>
        <translation>%1（%2 次无效）</translation>
    </message>
    <message>
        <source>R&amp;uns:</source>
        <translation>测试记录(&amp;U)：</translation>
    </message>
    <message>
        <source>Loading…</source>
        <translation>正在读取…</translation>
    </message>
    <message>
        <source>R&amp;uns of %1:</source>
        <translation>%1 的测试记录(&amp;U)：</translation>
    </message>
    <message>
        <source>moved from %1: %2</source>
        <translation>从 %1 移来：%2</translation>
    </message>
    <message>
        <source>invalid: %1</source>
        <translation>无效：%1</translation>
    </message>
    <message>
        <source>%1 by %2 at %3 UTC</source>
        <translation>%1，由 %2 于 %3 UTC 更正</translation>
    </message>
    <message>
        <source>invalid</source>
        <translation>无效</translation>
    </message>
    <message>
        <source>run %1, started %2 UTC</source>
        <translation>测试 %1，开始于 %2 UTC</translation>
    </message>
    <message>
        <source>Dead time</source>
        <translation>死区时间</translation>
    </message>
    <message>
        <source>T63</source>
        <translation>T63</translation>
    </message>
    <message>
        <source>T86</source>
        <translation>T86</translation>
    </message>
    <message>
        <source>T98</source>
        <translation>T98</translation>
    </message>
    <message>
        <source>Overshoot</source>
        <translation>超调量</translation>
    </message>
    <message>
        <source>Travel gain (steps)</source>
        <translation>行程增益（阶跃）</translation>
    </message>
    <message>
        <source>Settling time</source>
        <translation>稳定时间</translation>
    </message>
    <message>
        <source>Dead band (search)</source>
        <translation>死区（搜索）</translation>
    </message>
    <message>
        <source>Hysteresis + dead band (ramp)</source>
        <translation>回差 + 死区（斜坡）</translation>
    </message>
    <message>
        <source>Dead band (ramp)</source>
        <translation>死区（斜坡）</translation>
    </message>
    <message>
        <source>Linearity (ramp)</source>
        <translation>线性度（斜坡）</translation>
    </message>
    <message>
        <source>Travel gain (ramp)</source>
        <translation>行程增益（斜坡）</translation>
    </message>
    <message>
        <source>Resolution (ramp)</source>
        <translation>分辨率（斜坡）</translation>
    </message>
    <message>
        <source>The trend could not be read: %1</source>
        <translation>无法读取趋势：%1</translation>
    </message>
    <message>
        <source>no valid runs</source>
        <translation>没有有效的测试</translation>
    </message>
    <message>
        <source>maintenance</source>
        <translation>维护</translation>
    </message>
    <message>
        <source>No history yet at %1: runs are filed here when they have a tag.</source>
        <translation>%1 处尚无历史记录：带位号的测试会归档到这里。</translation>
    </message>
    <message>
        <source>The history cannot be read: %1</source>
        <translation>无法读取历史记录：%1</translation>
    </message>
    <message>
        <source>The runs could not be read: %1</source>
        <translation>无法读取测试记录：%1</translation>
    </message>
    <message>
        <source>Loading the history at %1…</source>
        <translation>正在读取历史记录 %1…</translation>
    </message>
    <message>
        <source>Give the day of the event (2026-03-14).</source>
        <translation>请填写事件日期（如 2026-03-14）。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a day: give it as 2026-03-14.</source>
        <translation>“%1”不是日期：请按 2026-03-14 的格式填写。</translation>
    </message>
    <message>
        <source>Give the tag of the valve the run was made on.</source>
        <translation>请填写做该测试的阀门位号。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be a tag: up to 200 characters without control characters.</source>
        <translation>“%1”不能作为位号：最多 200 个字符，且不含控制字符。</translation>
    </message>
    <message>
        <source>Say why: the reason is kept with the correction.</source>
        <translation>请注明原因：原因会随更正一起保存。</translation>
    </message>
    <message>
        <source>Choose a valve first.</source>
        <translation>请先选择一台阀门。</translation>
    </message>
    <message>
        <source>Say what was done.</source>
        <translation>请注明做了什么维护。</translation>
    </message>
    <message>
        <source>Event added to %1: %2 %3.</source>
        <translation>已为 %1 添加事件：%2 %3。</translation>
    </message>
    <message>
        <source>The event was not added: %1</source>
        <translation>事件未添加：%1</translation>
    </message>
    <message>
        <source>Choose a run first.</source>
        <translation>请先选择一次测试。</translation>
    </message>
    <message>
        <source>The run is %1&apos;s already.</source>
        <translation>该测试已属于 %1。</translation>
    </message>
    <message>
        <source>Run %1 is %2&apos;s now.</source>
        <translation>测试 %1 现属于 %2。</translation>
    </message>
    <message>
        <source>The run was not moved: %1</source>
        <translation>测试未移动：%1</translation>
    </message>
    <message>
        <source>Run %1 is marked invalid: it stays in the history, out of the trends.</source>
        <translation>测试 %1 已标记为无效：它保留在历史记录中，但不计入趋势。</translation>
    </message>
    <message>
        <source>The run was not marked invalid: %1</source>
        <translation>测试未标记为无效：%1</translation>
    </message>
    <message>
        <source>Maintenance on %1</source>
        <translation>%1 的维护</translation>
    </message>
    <message>
        <source>&amp;Day:</source>
        <translation>日期(&amp;D)：</translation>
    </message>
    <message>
        <source>&amp;What was done:</source>
        <translation>维护内容(&amp;W)：</translation>
    </message>
    <message>
        <source>&amp;Note:</source>
        <translation>备注(&amp;N)：</translation>
    </message>
    <message>
        <source>By:</source>
        <translation>记录人：</translation>
    </message>
    <message>
        <source>Move the run to another valve</source>
        <translation>将测试移到其他阀门</translation>
    </message>
    <message>
        <source>required: why the run belongs to that valve</source>
        <translation>必填：该测试为何属于那台阀门</translation>
    </message>
    <message>
        <source>Run:</source>
        <translation>测试：</translation>
    </message>
    <message>
        <source>&amp;To valve:</source>
        <translation>目标阀门(&amp;T)：</translation>
    </message>
    <message>
        <source>&amp;Reason:</source>
        <translation>原因(&amp;R)：</translation>
    </message>
    <message>
        <source>Mark the run invalid</source>
        <translation>将测试标记为无效</translation>
    </message>
    <message>
        <source>required: what was wrong with the run</source>
        <translation>必填：该测试有什么问题</translation>
    </message>
    <message>
        <source>The run is kept in the history and left out of the trends.</source>
        <translation>该测试保留在历史记录中，但不计入趋势。</translation>
    </message>
    <message>
        <source>%1 on %2, %3 (%4)</source>
        <translation>%2，%1，%3（%4）</translation>
    </message>
    <message>
        <source>Valves: %1, runs: %2, in the history at %3.</source>
        <translation>历史记录 %3 中：阀门 %1 台，测试 %2 次。</translation>
    </message>
</context>
<context>
    <name>diagnostics::LineWorker</name>
    <message>
        <source>the station refused it (exception %1)</source>
        <translation>站点拒绝（异常码 %1）</translation>
    </message>
    <message>
        <source>no answer from the station</source>
        <translation>站点无应答</translation>
    </message>
    <message>
        <source>the answer failed its CRC</source>
        <translation>应答 CRC 校验失败</translation>
    </message>
    <message>
        <source>the window does not poll the line</source>
        <translation>本窗口未轮询该线路</translation>
    </message>
    <message>
        <source>a test is running</source>
        <translation>正在进行测试</translation>
    </message>
    <message>
        <source>a later setpoint was asked for before it went out</source>
        <translation>发出之前已请求了更新的设定值</translation>
    </message>
    <message>
        <source>outside 0.0 to 100.0 %</source>
        <translation>超出 0.0 至 100.0 %</translation>
    </message>
    <message>
        <source>the line was closed before the answer</source>
        <translation>收到应答前线路已关闭</translation>
    </message>
    <message>
        <source>stopped before it started</source>
        <translation>开始前已停止</translation>
    </message>
    <message>
        <source>outside the travel limits</source>
        <translation>超出行程限值</translation>
    </message>
</context>
<context>
    <name>diagnostics::LiveChart</name>
    <message>
        <source>Setpoint and position chart</source>
        <translation>设定值与阀位曲线</translation>
    </message>
    <message>
        <source>setpoint (confirmed)</source>
        <translation>设定值（已确认）</translation>
    </message>
    <message>
        <source>position</source>
        <translation>阀位</translation>
    </message>
    <message>
        <source>(not live)</source>
        <translation>（非实时）</translation>
    </message>
    <message>
        <source>now</source>
        <translation>现在</translation>
    </message>
    <message>
        <source>-%1 s</source>
        <translation>-%1 秒</translation>
    </message>
</context>
<context>
    <name>diagnostics::ReportAction</name>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>Save &amp;report...</source>
        <translation>保存报告(&amp;R)...</translation>
    </message>
    <message>
        <source>Save the run shown as a PDF report and open it</source>
        <translation>将当前显示的运行保存为 PDF 报告并打开</translation>
    </message>
    <message>
        <source>Save the &amp;report...</source>
        <translation>保存报告(&amp;R)...</translation>
    </message>
    <message>
        <source>Save the run as a PDF report and open it</source>
        <translation>将运行保存为 PDF 报告并打开</translation>
    </message>
    <message>
        <source>Save the report</source>
        <translation>保存报告</translation>
    </message>
    <message>
        <source>PDF documents (*.pdf)</source>
        <translation>PDF 文档 (*.pdf)</translation>
    </message>
    <message>
        <source>The report was not saved: %1.</source>
        <translation>报告未保存：%1。</translation>
    </message>
    <message>
        <source>Report saved as %1.</source>
        <translation>报告已保存为 %1。</translation>
    </message>
    <message>
        <source>Report saved as %1; no PDF viewer could be opened for it.</source>
        <translation>报告已保存为 %1；无法打开 PDF 查看器。</translation>
    </message>
</context>
<context>
    <name>diagnostics::ResultsView</name>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>not measured in this step</source>
        <translation>本阶跃未测得</translation>
    </message>
    <message>
        <source>not measured</source>
        <translation>未测得</translation>
    </message>
    <message>
        <source>%1: not measured</source>
        <translation>%1：未测得</translation>
    </message>
    <message>
        <source>%1: not measured (%2)</source>
        <translation>%1：未测得（%2）</translation>
    </message>
    <message>
        <source> at %1 %</source>
        <translation>，位于 %1 %</translation>
    </message>
    <message>
        <source>Ramp</source>
        <translation>斜坡</translation>
    </message>
    <message>
        <source>%1 -&gt; %2 -&gt; %1 % at %3 %/s</source>
        <translation>%1 -&gt; %2 -&gt; %1 %，速率 %3 %/s</translation>
    </message>
    <message>
        <source> (cut short)</source>
        <translation>（提前中断）</translation>
    </message>
    <message>
        <source>hysteresis + dead band</source>
        <translation>回差 + 死区</translation>
    </message>
    <message>
        <source>dead band</source>
        <translation>死区</translation>
    </message>
    <message>
        <source>linearity</source>
        <translation>线性度</translation>
    </message>
    <message>
        <source>linearity (best line)</source>
        <translation>线性度（最佳拟合直线）</translation>
    </message>
    <message>
        <source>travel gain</source>
        <translation>行程增益</translation>
    </message>
    <message>
        <source>resolution</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>largest lag</source>
        <translation>最大滞后</translation>
    </message>
    <message>
        <source> (rising)</source>
        <translation>（上行）</translation>
    </message>
    <message>
        <source> (falling)</source>
        <translation>（下行）</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>阶跃</translation>
    </message>
    <message>
        <source>From -&gt; to (%)</source>
        <translation>起点 -&gt; 终点 (%)</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>原因</translation>
    </message>
    <message>
        <source>not measured: %1</source>
        <translation>未测得：%1</translation>
    </message>
    <message>
        <source>%1 % (reversal at %2 %)</source>
        <translation>%1 %（换向点 %2 %）</translation>
    </message>
    <message>
        <source>more than %1 % (no movement)</source>
        <translation>大于 %1 %（无动作）</translation>
    </message>
    <message>
        <source>Dead band</source>
        <translation>死区</translation>
    </message>
    <message>
        <source>Stopped before the end: not held against the limits</source>
        <translation>提前停止：未与限值比较</translation>
    </message>
    <message>
        <source>In progress: not held against the limits yet</source>
        <translation>进行中：尚未与限值比较</translation>
    </message>
    <message>
        <source>No limits set</source>
        <translation>未设定限值</translation>
    </message>
    <message>
        <source>Passed the limits</source>
        <translation>符合限值</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>不合格：%1</translation>
    </message>
    <message>
        <source> (+%1 more)</source>
        <translation>（另有 %1 项）</translation>
    </message>
    <message>
        <source>The run did not finish: not held against the limits</source>
        <translation>测试未完成：未与限值比较</translation>
    </message>
    <message>
        <source>  (limit %1 %: failed)</source>
        <translation>  （限值 %1 %：不合格）</translation>
    </message>
    <message>
        <source>Failed: the limit is %1 %</source>
        <translation>不合格：限值为 %1 %</translation>
    </message>
    <message>
        <source>  (%1 limit %2 %3: not passed)</source>
        <translation>  （%1限值 %2 %3：未通过）</translation>
    </message>
    <message>
        <source>Not passed: not measured, the limit is %1 %2</source>
        <translation>未通过：未测得，限值为 %1 %2</translation>
    </message>
    <message>
        <source> (limit %1)</source>
        <translation>（限值 %1）</translation>
    </message>
    <message>
        <source> &gt; %1</source>
        <translation> &gt; %1</translation>
    </message>
    <message>
        <source>Failed: the limit is %1 %2</source>
        <translation>不合格：限值为 %1 %2</translation>
    </message>
    <message>
        <source>Stopped: %1; not held against the limits</source>
        <translation>已停止：%1；未与限值比较</translation>
    </message>
    <message>
        <source>Cut: the line failed; not held against the limits</source>
        <translation>中断：线路故障；未与限值比较</translation>
    </message>
    <message>
        <source>Cut: the line failed (%1); not held against the limits</source>
        <translation>中断：线路故障（%1）；未与限值比较</translation>
    </message>
    <message numerus="yes">
        <source>%n figure(s) worse than the tolerance</source>
        <translation>
            <numerusform>%n 项数值变差超出容差</numerusform>
        </translation>
    </message>
    <message>
        <source>Dead-band search</source>
        <translation>死区搜索</translation>
    </message>
    <message>
        <source>%1 -&gt; %2 %</source>
        <translation>%1 -&gt; %2 %</translation>
    </message>
    <message>
        <source>Step %1: %2</source>
        <translation>阶跃 %1：%2</translation>
    </message>
    <message>
        <source>Step %1</source>
        <translation>阶跃 %1</translation>
    </message>
    <message>
        <source>not in the earlier run</source>
        <translation>以前的测试中没有</translation>
    </message>
    <message>
        <source>not in this run</source>
        <translation>本次测试中没有</translation>
    </message>
    <message>
        <source>not measured in either run</source>
        <translation>两次测试均未测得</translation>
    </message>
    <message>
        <source>not measured before</source>
        <translation>以前未测得</translation>
    </message>
    <message>
        <source>not measured now</source>
        <translation>本次未测得</translation>
    </message>
    <message>
        <source>Part of the run</source>
        <translation>测试部分</translation>
    </message>
    <message>
        <source>Figure</source>
        <translation>数值</translation>
    </message>
    <message>
        <source>Earlier</source>
        <translation>以前</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>当前值</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>变化量</translation>
    </message>
    <message>
        <source>Worse or note</source>
        <translation>变差或备注</translation>
    </message>
    <message>
        <source>worse</source>
        <translation>变差</translation>
    </message>
    <message>
        <source>worse (%1)</source>
        <translation>变差（%1）</translation>
    </message>
    <message>
        <source>worse than the earlier run by more than the tolerance</source>
        <translation>比以前的测试变差，超出容差</translation>
    </message>
    <message>
        <source>Compared with %1: %2</source>
        <translation>与 %1 对比：%2</translation>
    </message>
    <message>
        <source>Compared with %1 (started %2): %3</source>
        <translation>与 %1（开始于 %2）对比：%3</translation>
    </message>
    <message>
        <source>worse than the earlier run: %1 before, %2 now (%3)</source>
        <translation>比以前的测试变差：以前 %1，本次 %2（%3）</translation>
    </message>
</context>
<context>
    <name>diagnostics::RunPlots</name>
    <message>
        <source>No run yet.</source>
        <translation>尚无测试记录。</translation>
    </message>
</context>
<context>
    <name>diagnostics::RunRecovery</name>
    <message>
        <source>Run %1 was left in progress and could not be completed: %2.</source>
        <translation>测试记录 %1 上次未完成，且无法补全：%2。</translation>
    </message>
    <message>
        <source>; it has no samples.csv</source>
        <translation>；没有 samples.csv</translation>
    </message>
    <message>
        <source>; its samples.csv could not be read: %1</source>
        <translation>；无法读取其 samples.csv：%1</translation>
    </message>
    <message>
        <source>; response.png not drawn: %1</source>
        <translation>；未绘制 response.png：%1</translation>
    </message>
    <message>
        <source>; %1</source>
        <translation>；%1</translation>
    </message>
    <message>
        <source>1 sample</source>
        <translation>1 个采样</translation>
    </message>
    <message>
        <source>%1 samples</source>
        <translation>%1 个采样</translation>
    </message>
    <message>
        <source>Run %1 was left in progress: completed as cut from its %2%3%4.</source>
        <translation>测试记录 %1 上次未完成：已按其 %2补全为中断的测试%3%4。</translation>
    </message>
</context>
<context>
    <name>diagnostics::SerialPorts</name>
    <message>
        <source>Port %1 (%2)</source>
        <translation>端口 %1（%2）</translation>
    </message>
    <message>
        <source>Port %1 (%2, absent)</source>
        <translation>端口 %1（%2，不存在）</translation>
    </message>
</context>
<context>
    <name>diagnostics::WindowFiling</name>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>The test cannot start: its run could not be filed in the history (%1).</source>
        <translation>测试无法开始：测试记录无法存入历史记录（%1）。</translation>
    </message>
    <message>
        <source>Filing the run in the history (%1)...</source>
        <translation>正在将测试记录存入历史记录（%1）...</translation>
    </message>
    <message>
        <source>Run %1 of %2 filed in the history (%3).</source>
        <translation>%2 的测试记录 %1 已存入历史记录（%3）。</translation>
    </message>
    <message>
        <source>Run %1 of %2 is already in the history (%3).</source>
        <translation>%2 的测试记录 %1 已在历史记录中（%3）。</translation>
    </message>
    <message>
        <source>Run %1 of %2 could not be filed in the history (%3): %4. Its files are kept in %5.</source>
        <translation>%2 的测试记录 %1 无法存入历史记录（%3）：%4。其文件保存在 %5。</translation>
    </message>
    <message>
        <source>no folder</source>
        <translation>无文件夹</translation>
    </message>
    <message>
        <source>The history (%1) cannot be reached: %2. The test goes ahead; its run is kept in its folder and owed to the history, to be filed later with positioner-history sync.</source>
        <translation>无法连接历史记录（%1）：%2。测试照常进行；其测试记录保存在它的文件夹中，记为待存入该历史记录，稍后用 positioner-history sync 存入。</translation>
    </message>
    <message>
        <source>Run %1 of %2 could not be filed in the history (%3): %4. Its files are kept in %5, owed to that history: file it later with %6.</source>
        <translation>%2 的测试记录 %1 无法存入历史记录（%3）：%4。其文件保存在 %5，记为待存入该历史记录：稍后用 %6 存入。</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Valve diagnostics</source>
        <translation>阀门诊断</translation>
    </message>
</context>
<context>
    <name>steptest::Plots</name>
    <message>
        <source>Response</source>
        <translation>响应</translation>
    </message>
    <message>
        <source>time (s)</source>
        <translation>时间 (s)</translation>
    </message>
    <message>
        <source>no samples</source>
        <translation>没有采样</translation>
    </message>
    <message>
        <source>Response: position and setpoint against time</source>
        <translation>响应：阀位和设定值随时间变化</translation>
    </message>
    <message>
        <source>time since the first answer (s)</source>
        <translation>自首次应答起的时间 (s)</translation>
    </message>
    <message>
        <source>position</source>
        <translation>阀位</translation>
    </message>
    <message>
        <source>setpoint</source>
        <translation>设定值</translation>
    </message>
    <message>
        <source>no readings during the ramp</source>
        <translation>斜坡期间没有读数</translation>
    </message>
    <message>
        <source>no ramp in this run</source>
        <translation>本次运行没有斜坡</translation>
    </message>
    <message>
        <source>Ramp: position against setpoint</source>
        <translation>斜坡：阀位对设定值</translation>
    </message>
    <message>
        <source>setpoint (%)</source>
        <translation>设定值 (%)</translation>
    </message>
    <message>
        <source>position (%)</source>
        <translation>阀位 (%)</translation>
    </message>
    <message>
        <source>rising</source>
        <translation>上行</translation>
    </message>
    <message>
        <source>falling</source>
        <translation>下行</translation>
    </message>
    <message>
        <source>position = setpoint</source>
        <translation>阀位 = 设定值</translation>
    </message>
    <message>
        <source>Ramp: deviation</source>
        <translation>斜坡：偏差</translation>
    </message>
    <message>
        <source>position - setpoint (%)</source>
        <translation>阀位 - 设定值 (%)</translation>
    </message>
    <message>
        <source>Ramp: deviation from the setpoint</source>
        <translation>斜坡：与设定值的偏差</translation>
    </message>
</context>
<context>
    <name>steptest::Report</name>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>n/a</source>
        <translation>未测得</translation>
    </message>
    <message>
        <source> (clipped: %1 asked)</source>
        <translation>（截至行程端：要求 %1）</translation>
    </message>
    <message>
        <source> (not measured)</source>
        <translation>（未测得）</translation>
    </message>
    <message>
        <source> (not settled)</source>
        <translation>（未稳定）</translation>
    </message>
    <message>
        <source>Step response</source>
        <translation>阶跃响应</translation>
    </message>
    <message>
        <source>before</source>
        <translation>之前</translation>
    </message>
    <message>
        <source>change</source>
        <translation>变化</translation>
    </message>
    <message>
        <source>Figure</source>
        <translation>指标</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>数值</translation>
    </message>
    <message>
        <source>Where</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>Ramp %1 -&gt; %2 % at %3 %/s</source>
        <translation>斜坡 %1 -&gt; %2 %，速率 %3 %/s</translation>
    </message>
    <message>
        <source> (auto)</source>
        <translation>（自动）</translation>
    </message>
    <message>
        <source> (cut short)</source>
        <translation>（提前中断）</translation>
    </message>
    <message>
        <source>at %1 %</source>
        <translation>在 %1 %</translation>
    </message>
    <message>
        <source>%1 up from %2 %</source>
        <translation>%1，自 %2 % 上行</translation>
    </message>
    <message>
        <source>%1 down from %2 %</source>
        <translation>%1，自 %2 % 下行</translation>
    </message>
    <message>
        <source> up</source>
        <translation> 上行</translation>
    </message>
    <message>
        <source> down</source>
        <translation> 下行</translation>
    </message>
    <message>
        <source>the steps&apos; T63</source>
        <translation>取自阶跃的 T63</translation>
    </message>
    <message>
        <source>the ramp&apos;s own</source>
        <translation>取自斜坡本身</translation>
    </message>
    <message>
        <source>each way</source>
        <translation>每个方向</translation>
    </message>
    <message>
        <source>TOO FAST for the valve</source>
        <translation>斜坡对该阀门过快</translation>
    </message>
    <message>
        <source>lag up to %1 %</source>
        <translation>滞后最多 %1 %</translation>
    </message>
    <message>
        <source>in hysteresis, dead band</source>
        <translation>计入回差与死区</translation>
    </message>
    <message>
        <source>The valve follows at</source>
        <translation>阀门可跟随的速率</translation>
    </message>
    <message>
        <source>or slower</source>
        <translation>或更慢</translation>
    </message>
    <message>
        <source>Valve lag: %1</source>
        <translation>阀门滞后：%1</translation>
    </message>
    <message>
        <source>n/a: %1</source>
        <translation>未测得：%1</translation>
    </message>
    <message>
        <source>Ramp</source>
        <translation>斜坡</translation>
    </message>
    <message>
        <source>no ramp in this run</source>
        <translation>本次运行没有斜坡</translation>
    </message>
    <message>
        <source>Dead-band search</source>
        <translation>死区搜索</translation>
    </message>
    <message>
        <source>Before</source>
        <translation>之前</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>变化量</translation>
    </message>
    <message>
        <source>Limits</source>
        <translation>限值</translation>
    </message>
    <message>
        <source>Limit</source>
        <translation>限值</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>no limits given</source>
        <translation>未给出限值</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>不合格</translation>
    </message>
    <message>
        <source>every limit met</source>
        <translation>全部限值均满足</translation>
    </message>
    <message>
        <source>pass</source>
        <translation>合格</translation>
    </message>
    <message>
        <source>Step response by operating point and direction, mean / worst (every step on the following pages)</source>
        <translation>按工作点和方向分组的阶跃响应，平均 / 最差（每个阶跃见后续页面）</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>方向</translation>
    </message>
    <message>
        <source>Steps</source>
        <translation>阶跃</translation>
    </message>
    <message>
        <source>Failures</source>
        <translation>不合格项</translation>
    </message>
    <message>
        <source>up</source>
        <translation>上行</translation>
    </message>
    <message>
        <source>down</source>
        <translation>下行</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 项不合格</translation>
    </message>
    <message>
        <source>samples %1 at %2/s, %3 of the line&apos;s %4/s; interval p50 %5 ms; turnaround p50 %6 ms, p99 %7 ms</source>
        <translation>采样 %1 个，%2/s，为线路上限 %4/s 的 %3；间隔 p50 %5 ms；应答时间 p50 %6 ms，p99 %7 ms</translation>
    </message>
    <message>
        <source>alarms: signal loss in %1 samples, supply pressure low in %2 samples</source>
        <translation>报警：信号丢失 %1 个采样，气源压力低 %2 个采样</translation>
    </message>
    <message>
        <source>completed</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>已中断</translation>
    </message>
    <message>
        <source>line_failed</source>
        <translation>线路故障</translation>
    </message>
    <message>
        <source>in_progress</source>
        <translation>进行中</translation>
    </message>
    <message>
        <source>as found</source>
        <translation>检修前</translation>
    </message>
    <message>
        <source>as left</source>
        <translation>检修后</translation>
    </message>
    <message>
        <source>routine</source>
        <translation>例行</translation>
    </message>
    <message>
        <source>INCOMPLETE</source>
        <translation>未完成</translation>
    </message>
    <message>
        <source>NO LIMITS</source>
        <translation>无限值</translation>
    </message>
    <message>
        <source>PASS</source>
        <translation>合格</translation>
    </message>
    <message>
        <source>Valve positioner test report</source>
        <translation>阀门定位器测试报告</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>线路</translation>
    </message>
    <message>
        <source>positioner-steptest: solid lines rising / position, dashed falling / setpoint</source>
        <translation>positioner-steptest：实线为上行 / 阀位，虚线为下行 / 设定值</translation>
    </message>
    <message>
        <source>page %1 of %2</source>
        <translation>第 %1 页，共 %2 页</translation>
    </message>
    <message>
        <source>%1 (continued)</source>
        <translation>%1（续）</translation>
    </message>
    <message>
        <source>... continued on page %1</source>
        <translation>……续见第 %1 页</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>%1, station %2</source>
        <translation>%1，站号 %2</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>日期</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>计算机</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>%1, %2 s</source>
        <translation>%1，%2 s</translation>
    </message>
    <message>
        <source>Returned to</source>
        <translation>返回至</translation>
    </message>
    <message>
        <source> (not returned)</source>
        <translation>（未返回）</translation>
    </message>
    <message>
        <source>Valve</source>
        <translation>阀门</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>标签</translation>
    </message>
    <message>
        <source>Operator</source>
        <translation>操作员</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>备注</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>Compared</source>
        <translation>对比</translation>
    </message>
    <message>
        <source>with %1: %2 worse than the tolerance, marked *</source>
        <translation>与 %1 对比：%2 项变差超出容差，以 * 标记</translation>
    </message>
    <message>
        <source>the run is still in progress</source>
        <translation>运行仍在进行中</translation>
    </message>
    <message>
        <source>the run %1</source>
        <translation>运行%1</translation>
    </message>
    <message>
        <source>figures recorded, no limits given</source>
        <translation>已记录指标，未给出限值</translation>
    </message>
    <message>
        <source>1 limit not met</source>
        <translation>1 项限值未满足</translation>
    </message>
    <message>
        <source>%1 limits not met</source>
        <translation>%1 项限值未满足</translation>
    </message>
    <message>
        <source>; %1 worse than before</source>
        <translation>；%1 项比之前差</translation>
    </message>
    <message>
        <source>requests %1 (status %2, setpoint %3), answers %4, timeouts %5, exceptions %6, CRC failures %7, foreign %8, late %9</source>
        <translation>请求 %1 个（状态 %2，设定值 %3），应答 %4，超时 %5，异常 %6，CRC 错误 %7，外来帧 %8，迟到帧 %9</translation>
    </message>
</context>
</TS>
